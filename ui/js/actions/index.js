// Assembles every action of the page into one object: what the views call
// and start-up runs.
//
// Each area builds its actions from the same context (the state, `changed`,
// the companion's `invoke`, and the focus bookkeeping) and from the assembled
// object, through which an area reaches another's actions when they run (a
// request closes its dialog and starts the play flow; the launch panel's end
// refreshes the characters). The areas never import each other.
import {failureOf} from "../format.js";
import {characterActions} from "./characters.js";
import {companionActions} from "./companion.js";
import {launchActions} from "./launch.js";
import {modActions} from "./mod.js";
import {overlayActions} from "./overlays.js";
import {runningActions} from "./running.js";
import {saveActions} from "./saves.js";

const AREAS = [overlayActions, modActions, characterActions, saveActions, launchActions, companionActions, runningActions];

// store: {state, changed} (state.js); invoke: the companion's calls (api.js);
// focus: the page's focus bookkeeping (focus.js).
export function createActions(store, invoke, focus) {
  const {state, changed} = store;
  // Every failed call is noted (newest first, a few kept), so an alert that
  // shows its text can name the command and lead with a plain sentence.
  const noted = (name, args) => invoke(name, args).catch((error) => {
    state.failures = [failureOf(name, error), ...state.failures.slice(0, 7)];
    throw error;
  });
  const ctx = {
    state,
    changed,
    invoke: noted,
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
