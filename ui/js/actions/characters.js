// The character list and the copy and delete requests the game carries out
// at its main menu.
import {defaultCopyName, errorText} from "../format.js";
import {showingErrors} from "./shared.js";

export function characterActions(ctx, all) {
  const {state, changed, invoke} = ctx;

  // Overlapping refreshes are fine: the last answer to arrive wins.
  async function refreshCharacters() {
    if (!state.gameFound) return;
    const gameDir = state.gameDir;
    // Each answer is applied as soon as it arrives: the companion hands a copy
    // or delete result over only once, so neither a failure nor a slow answer
    // of another call may hold it back.
    const apply = (call, use) => call.then((value) => { use(value); changed(); }, () => {});
    await Promise.all([
      apply(invoke("character_index", {gameDir}), (value) => {
        state.indexCharacters = value && Array.isArray(value.characters) ? value.characters : null;
      }),
      apply(invoke("character_copy_state", {gameDir}), (value) => takeSnapshot(value || {})),
      apply(invoke("list_saves", {gameDir}), (value) => {
        const list = Array.isArray(value) ? value : [];
        state.saveCharacters = list.filter((s) => s.kind === "character").map((s) => s.name);
      }),
    ]);
  }

  function takeSnapshot(snapshot) {
    state.pendingCopy = snapshot.pending ?? null;
    if (snapshot.result) state.lastCopyResult = snapshot.result;
    state.pendingDelete = snapshot.delete_pending ?? null;
    const deleted = snapshot.delete_result;
    if (deleted) {
      state.lastDeleteResult = deleted;
      // The character a copy result announced is gone now: the result no
      // longer stands for a live character.
      const copy = state.lastCopyResult;
      if (deleted.ok && copy && copy.ok && copy.newName === deleted.name) state.lastCopyResult = null;
    }
  }

  // A launch status about a request goes with the request.
  function forgetLaunchStatus(kind) {
    if (state.launchStatusFor !== kind) return;
    state.launchStatus = "";
    state.launchStatusFor = null;
  }

  async function cancelCopy() {
    await showingErrors(ctx, async () => {
      await invoke("cancel_character_copy", {gameDir: state.gameDir});
      state.pendingCopy = null;
      forgetLaunchStatus("copy");
    });
    ctx.focusNext("step");
  }

  async function cancelDelete() {
    await showingErrors(ctx, async () => {
      await invoke("cancel_character_delete", {gameDir: state.gameDir});
      state.pendingDelete = null;
      forgetLaunchStatus("delete");
    });
    ctx.focusNext("step");
  }

  function pickCopySource(name) {
    const dialog = state.overlay;
    dialog.source = name;
    if (!dialog.typed) dialog.name = defaultCopyName(name);
    changed();
  }

  // Sends a copy or delete request from its dialog; on success the request
  // becomes the pending one, the dialog closes and the play flow starts.
  // On failure focus goes back to the dialog's field, where the player
  // fixes what the error names (`field`: its id).
  async function submitRequest(command, args, accept, field) {
    const dialog = state.overlay;
    dialog.busy = true;
    dialog.error = "";
    changed();
    try {
      const request = await invoke(command, args);
      dialog.busy = false;
      accept(request);
      all.closeOverlay();
      all.playFlow();
    } catch (error) {
      dialog.busy = false;
      dialog.error = errorText(error);
      ctx.focusNext(field);
    }
  }

  async function requestCopy() {
    const dialog = state.overlay;
    const newName = dialog.name.trim();
    if (!dialog.source || !newName || dialog.busy) return;
    await submitRequest("request_character_copy", {gameDir: state.gameDir, source: dialog.source, newName}, (request) => {
      state.pendingCopy = request;
      state.lastCopyResult = null;
    }, "copy-name");
  }

  async function requestDelete() {
    const dialog = state.overlay;
    const confirm = dialog.confirm.trim();
    if (!dialog.name || confirm !== dialog.name || dialog.busy) return;
    await submitRequest("request_character_delete", {gameDir: state.gameDir, name: dialog.name, confirm}, (request) => {
      state.pendingDelete = request;
      state.lastDeleteResult = null;
    }, "delete-confirm");
  }

  return {refreshCharacters, cancelCopy, cancelDelete, pickCopySource, requestCopy, requestDelete};
}
