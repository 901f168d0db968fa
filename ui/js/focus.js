// Where focus goes, and the keyboard rules of menus and overlays.
//
// Actions ask for focus (`request`) and note where it returns when an overlay
// closes (`rememberReturn`); after each render `afterRender` carries that out
// together with the overlay and menu rules: an opening overlay takes focus, a
// closing one gives it back, a menu takes it as it opens, a new error is
// kept in view. `listenKeys` adds the document's keyboard and pointer rules:
// arrows in menus and pick lists, Escape, Tab kept inside an overlay, a menu
// closing when left.
import {overlayBusy} from "./selectors.js";

export function createFocus(root) {
  // "step" for the control of the current step, or an element id; read once.
  let focusRequest = null;
  // Where focus goes when the overlay closes; read once.
  let returnFocus = null;
  let shownOverlay = null;
  let shownMenu = null;
  // An overlay that opened before its list arrived waits on its close button
  // until the list is there.
  let openFocusPending = false;
  let shownError = "";
  // A new error stays in view through the renders that follow it (a status
  // read landing after the failure grows the steps above it) until the player
  // scrolls, clicks or types.
  let keepErrorInView = false;
  for (const type of ["wheel", "touchstart", "pointerdown", "keydown"]) {
    document.addEventListener(type, () => (keepErrorInView = false), {capture: true, passive: true});
  }

  function request(target) {
    focusRequest = target;
  }

  // Called as an overlay opens over the page (menu: the open footer menu).
  function rememberReturn(menu) {
    returnFocus = menu ? document.getElementById(`${menu}-button`) : document.activeElement;
  }

  function takeReturn() {
    const target = returnFocus;
    returnFocus = null;
    return target;
  }

  function applyRequest(target) {
    const el = target === "step" ? stepControl(root) : enabled(document.getElementById(target));
    el?.focus();
  }

  function afterRender(s) {
    const kind = s.overlay ? s.overlay.kind : null;
    if (kind !== shownOverlay) {
      const opened = kind !== null;
      shownOverlay = kind;
      openFocusPending = false;
      if (opened) {
        const dialog = root.querySelector("[role=dialog]");
        const target = dialog && focusOnOpen(kind, dialog);
        target?.focus();
        openFocusPending = Boolean(target && target.classList.contains("close") && kind !== "about");
      } else {
        let back = takeReturn();
        // A render may have rebuilt the element; its id finds the new one.
        if (back && !back.isConnected && back.id) back = document.getElementById(back.id);
        (enabled(back) || stepControl(root))?.focus();
      }
    } else if (openFocusPending) {
      const dialog = root.querySelector("[role=dialog]");
      const active = document.activeElement;
      if (!dialog || !(active === document.body || active?.classList.contains("close"))) {
        openFocusPending = false; // the player has moved on
      } else {
        const target = focusOnOpen(kind, dialog);
        if (target && !target.classList.contains("close")) {
          target.focus();
          openFocusPending = false;
        }
      }
    }
    const target = focusRequest;
    focusRequest = null;
    if (target) applyRequest(target);

    // Focus moves into a menu when it opens, never again on later renders.
    const menu = s.menu ? document.getElementById(`${s.menu}-menu`) : null;
    if (menu && s.menu !== shownMenu) menu.querySelector("button:not([disabled])")?.focus();
    shownMenu = s.menu;

    // A new error is brought into view: the main area may be scrolled away
    // from it in a small window.
    if (s.errorText !== shownError) keepErrorInView = Boolean(s.errorText);
    if (keepErrorInView) document.getElementById("error-alert")?.scrollIntoView({block: "nearest"});
    shownError = s.errorText;
  }

  return {request, rememberReturn, afterRender};
}

// The document's keyboard and pointer rules for menus and overlays.
// state: the page's state object; actions: closeOverlay and closeMenu.
export function listenKeys(root, state, actions) {
  // Escape closes the open overlay unless it is busy, else the open menu;
  // Tab stays inside an open overlay.
  document.addEventListener("keydown", (e) => {
    if (moveInGroup(e)) return;
    if (e.key === "Escape") {
      if (state.overlay) {
        if (!overlayBusy(state)) actions.closeOverlay();
        e.preventDefault();
      } else if (state.menu) {
        const button = document.getElementById(`${state.menu}-button`);
        actions.closeMenu();
        button?.focus();
        e.preventDefault();
      }
    } else if (e.key === "Tab" && state.overlay) {
      const dialog = root.querySelector("[role=dialog]");
      if (!dialog) return;
      const items = focusable(dialog);
      if (!items.length) return;
      const first = items[0];
      const last = items[items.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        last.focus();
        e.preventDefault();
      } else if (!e.shiftKey && document.activeElement === last) {
        first.focus();
        e.preventDefault();
      } else if (!dialog.contains(document.activeElement)) {
        first.focus();
        e.preventDefault();
      }
    }
  });

  // A click outside a menu closes it.
  document.addEventListener("click", (e) => {
    if (!state.menu) return;
    // The path as it was when the click happened: a render may have replaced
    // the clicked element since.
    const inside = e.composedPath().some((node) => node instanceof Element && node.classList.contains("menu-wrap"));
    if (!inside) actions.closeMenu();
  });

  // A menu closes when focus leaves it and its button.
  document.addEventListener("focusout", (e) => {
    if (!state.menu || !(e.target instanceof Element)) return;
    const wrap = e.target.closest(".menu-wrap");
    if (!wrap || !wrap.querySelector(`#${state.menu}-menu`)) return;
    if (e.relatedTarget instanceof Node && wrap.contains(e.relatedTarget)) return;
    // Focus lost to nothing while the window itself loses focus is no move.
    if (e.relatedTarget === null && !document.hasFocus()) return;
    actions.closeMenu();
  });
}

function enabled(el) {
  return el && el !== document.body && el.isConnected && !el.disabled && !el.closest("[inert]") ? el : null;
}

// The control the player needs next on the main screen: the current step's
// button, else its link, else Play.
function stepControl(root) {
  const row = root.querySelector("li.step[aria-current=step]");
  const candidates = row ? [...row.querySelectorAll(".btn"), ...row.querySelectorAll(".link")] : [];
  return candidates.find((el) => enabled(el)) || enabled(document.getElementById("play")) ||
    Array.from(root.querySelectorAll("main button")).find((el) => enabled(el)) || null;
}

function focusable(container) {
  return Array.from(container.querySelectorAll("button, input, select, textarea, [tabindex]"))
    .filter((el) => !el.disabled && el.tabIndex >= 0 && el.offsetParent !== null);
}

function focusOnOpen(kind, dialog) {
  // About holds links that open the browser: a stray Enter must not do that,
  // so it starts on its close button.
  if (kind === "about") return dialog.querySelector(".close");
  return focusable(dialog).find((el) => !el.classList.contains("close")) || dialog.querySelector(".close");
}

// Arrows, Home and End move through a menu or a pick list; in a pick list
// the selection follows.
function moveInGroup(e) {
  const item = e.target instanceof Element ? e.target.closest("[role=menuitem], [role=option]") : null;
  if (!item) return false;
  const group = item.closest("[role=menu], [role=listbox]");
  if (!group) return false;
  const items = Array.from(group.querySelectorAll("[role=menuitem], [role=option]")).filter((el) => !el.disabled);
  const at = items.indexOf(item);
  const isMenu = group.getAttribute("role") === "menu";
  let next;
  switch (e.key) {
    case "ArrowDown": next = isMenu ? (at + 1) % items.length : Math.min(at + 1, items.length - 1); break;
    case "ArrowUp": next = isMenu ? (at - 1 + items.length) % items.length : Math.max(at - 1, 0); break;
    case "Home": next = 0; break;
    case "End": next = items.length - 1; break;
    default: return false;
  }
  e.preventDefault();
  const target = items[next];
  if (!target || target === item) return true;
  target.focus();
  if (!isMenu) target.click();
  return true;
}
