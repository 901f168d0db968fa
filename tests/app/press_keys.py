#!/usr/bin/env python3
"""Presses keys on the X display through the XTEST extension, with the
pointer over the middle of the screen first (no window manager gives focus
under Xvfb: the window under the pointer gets the keys).

    press_keys.py Control_L+equal Control_L+0 ...
"""
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("press_keys: no X display")
screen = x11.XDefaultScreen(display)
xtst.XTestFakeMotionEvent(display, screen, x11.XDisplayWidth(display, screen) // 4,
                          x11.XDisplayHeight(display, screen) // 2, 0)
x11.XFlush(display)
time.sleep(0.3)
for chord in sys.argv[1:]:
    codes = [x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode())) for name in chord.split("+")]
    for code in codes:
        xtst.XTestFakeKeyEvent(display, code, True, 0)
    for code in reversed(codes):
        xtst.XTestFakeKeyEvent(display, code, False, 0)
    x11.XFlush(display)
    time.sleep(0.3)
x11.XCloseDisplay(display)
