// Assembles every action of the page into one object: what the views call
// and start-up runs.
//
// Each area builds its actions from the same context (the state, `changed`,
// the companion's `invoke`, and the focus bookkeeping) and from the assembled
// object, through which an area reaches another's actions when they run (a
// request closes its dialog and starts the play flow; the launch panel's end
// refreshes the characters). The areas never import each other.
import {characterActions} from "./characters.js";
import {companionActions} from "./companion.js";
import {launchActions} from "./launch.js";
import {modActions} from "./mod.js";
import {overlayActions} from "./overlays.js";
import {saveActions} from "./saves.js";

const AREAS = [overlayActions, modActions, characterActions, saveActions, launchActions, companionActions];

// store: {state, changed} (state.js); invoke: the companion's calls (api.js);
// focus: the page's focus bookkeeping (focus.js).
export function createActions(store, invoke, focus) {
  const {state, changed} = store;
  const ctx = {
    state,
    changed,
    invoke,
    focus,
    // What the next render focuses: "step" for the current step's control,
    // or an element id.
    focusNext(target) {
      focus.request(target);
      changed();
    },
  };
  const all = {changed};
  for (const area of AREAS) {
    for (const [name, action] of Object.entries(area(ctx, all))) {
      if (name in all) throw new Error(`two actions named ${name}`);
      all[name] = action;
    }
  }
  return all;
}
