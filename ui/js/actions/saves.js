// Save backups: making one from the Saves menu, and the restore dialog.
import {dateText, errorText, isGameRunning} from "../format.js";

export function saveActions(ctx, all) {
  const {state, changed, invoke} = ctx;

  async function readBackups() {
    try {
      state.saves.backups = await invoke("list_backups");
    } catch (error) {
      state.saves.message = `Could not read backups: ${errorText(error)}`;
      state.saves.bad = true;
      const dialog = state.overlay;
      if (dialog && dialog.kind === "restore") dialog.error = state.saves.message;
    }
    changed();
  }

  async function backupNow() {
    all.closeMenuChosen();
    state.saves.message = "";
    state.saves.busy = true;
    state.progressLine = "";
    changed();
    try {
      const backup = await invoke("create_save_backup", {gameDir: state.gameDir, label: "manual"});
      state.saves.message = `Saves backed up (${dateText(backup.created_unix)}).`;
      state.saves.bad = false;
      state.saves.busy = false;
      await readBackups();
    } catch (error) {
      state.saves.message = `Backup failed: ${errorText(error)}`;
      state.saves.bad = true;
    }
    state.saves.busy = false;
    changed();
  }

  function openRestore() {
    state.saves.message = "";
    all.openOverlay({kind: "restore", selected: null, confirming: false, error: ""});
    readBackups();
  }

  async function restore() {
    const dialog = state.overlay;
    const backup = state.saves.backups.find((b) => b.file_name === dialog.selected);
    if (!backup || state.saves.busy) return;
    state.saves.busy = true;
    dialog.error = "";
    state.progressLine = "";
    changed();
    try {
      const result = await invoke("restore_save_backup", {
        backupName: backup.file_name,
        backup_name: backup.file_name,
        backupFileName: backup.file_name,
        gameDir: state.gameDir,
      });
      state.saves.busy = false;
      all.closeOverlay();
      const when = dateText(backup.created_unix);
      state.saves.message = result && result.pre_restore_backup
        ? `Restored saves from ${when}. Your previous saves were backed up first.`
        : `Restored saves from ${when}.`;
      state.saves.bad = false;
      await readBackups();
    } catch (error) {
      state.saves.busy = false;
      dialog.confirming = false;
      state.saves.message = isGameRunning(error) ? "Close Quorvale before restoring saves." : `Restore failed: ${errorText(error)}`;
      state.saves.bad = true;
      // The footer line is under the dialog: the player sees it in the dialog.
      dialog.error = state.saves.message;
      ctx.focusNext("restore-action");
    }
    changed();
  }

  // The companion's own backups folder in the file manager.
  async function openBackupsFolder() {
    const dialog = state.overlay;
    try {
      await invoke("open_backups_folder");
    } catch (error) {
      if (dialog && dialog.kind === "restore") dialog.error = `Could not open the backups folder: ${errorText(error)}`;
      changed();
    }
  }

  // The restore button turns into its question and back; focus follows, as
  // the control that held it is gone.
  function askRestore() {
    state.overlay.confirming = true;
    ctx.focusNext("restore-cancel");
  }

  function cancelRestore() {
    state.overlay.confirming = false;
    ctx.focusNext("restore-action");
  }

  return {backupNow, openRestore, restore, openBackupsFolder, askRestore, cancelRestore};
}
