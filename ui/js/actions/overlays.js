// The one open overlay and the footer menus.

export function overlayActions(ctx, all) {
  const {state, changed, focus} = ctx;

  function openOverlay(overlay) {
    // From a menu, focus goes back to the menu's button: the item is gone then.
    if (!state.overlay) focus.rememberReturn(state.menu);
    if (state.overlay && state.overlay.kind === "launch" && overlay.kind !== "launch") all.stopLaunchPanel();
    state.menu = null;
    state.overlay = overlay;
    changed();
  }

  function closeOverlay() {
    if (!state.overlay) return;
    if (state.overlay.kind === "launch") all.stopLaunchPanel();
    state.overlay = null;
    changed();
  }

  function toggleMenu(name) {
    state.menu = state.menu === name ? null : name;
    changed();
  }

  function closeMenu() {
    state.menu = null;
    changed();
  }

  // A chosen item closes its menu; focus goes back to the menu's button, which
  // stays when the item it held is gone.
  function closeMenuChosen() {
    if (state.menu) ctx.focusNext(`${state.menu}-button`);
    state.menu = null;
    changed();
  }

  // Puts `text` on the clipboard; the control `key` reads "Copied" a while.
  // Outside a secure context there is no clipboard API: a selected field's
  // copy serves there.
  let copiedTimer = null;
  async function copyText(text, key) {
    let done = false;
    try {
      await navigator.clipboard.writeText(text);
      done = true;
    } catch {
      const field = document.createElement("textarea");
      field.value = text;
      field.setAttribute("readonly", "");
      field.style.position = "fixed";
      field.style.opacity = "0";
      const back = document.activeElement;
      document.body.appendChild(field);
      field.select();
      done = document.execCommand("copy");
      field.remove();
      back?.focus();
    }
    if (!done) return;
    state.copied = key;
    clearTimeout(copiedTimer);
    copiedTimer = setTimeout(() => {
      if (state.copied === key) state.copied = null;
      changed();
    }, 3000);
    changed();
  }

  function dismissBanner() {
    state.bannerDismissed = true;
    changed();
  }

  return {openOverlay, closeOverlay, toggleMenu, closeMenu, closeMenuChosen, copyText, dismissBanner};
}
