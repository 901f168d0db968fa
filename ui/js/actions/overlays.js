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

  function dismissBanner() {
    state.bannerDismissed = true;
    changed();
  }

  return {openOverlay, closeOverlay, toggleMenu, closeMenu, closeMenuChosen, dismissBanner};
}
