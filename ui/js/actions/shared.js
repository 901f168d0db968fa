// Small helpers the action areas share.
import {errorText} from "../format.js";

// Runs a call whose failure shows in the page's error line, then renders.
export async function showingErrors(ctx, work) {
  try {
    await work();
  } catch (error) {
    ctx.state.errorText = errorText(error);
  }
  ctx.changed();
}

export function unreachableText(state) {
  return `Could not reach ${state.settings.service_host}. Check your connection.`;
}
