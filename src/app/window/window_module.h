/* The Linux window lives in a module of its own (GTK and WebKitGTK), loaded
 * only when a window is opened, so `invoke`, `--help` and `--serve` start
 * without the desktop libraries. This is all the program and the module share:
 * one entry point, plain C types, no C++ object crosses the boundary. */
#ifndef QMM_APP_WINDOW_MODULE_H
#define QMM_APP_WINDOW_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever a structure below changes, so a module left over from
 * another build is refused instead of misread. */
#define QMM_WINDOW_ABI 3
#define QMM_WINDOW_ENTRY "qmm_window_run"

/* A page file: bytes that outlive the window, and their content type. */
typedef struct qmm_window_file {
  const char* data;
  size_t size;
  const char* content_type;
} qmm_window_file;

/* What the module hands the program while its window is up. Both functions
 * may be called from any thread. */
typedef struct qmm_window_control {
  void* window;
  /* Evaluates a script in the page; dropped once the page is gone. */
  void (*evaluate)(void* window, const char* script, size_t size);
  /* Closes the window (after its picture is saved, when one was asked for). */
  void (*close)(void* window);
  /* Shows the system's folder chooser over the window. `done` is called once,
   * on the window thread, with the chosen folder, or null when the player
   * cancelled or the window went first. */
  void (*choose_folder)(void* window, const char* title, void (*done)(void* user, const char* folder), void* user);
} qmm_window_control;

typedef struct qmm_window_host {
  uint32_t abi; /* QMM_WINDOW_ABI */
  void* self;   /* passed back to every callback */
  const char* title;
  const char* program_name; /* desktops match the window to its desktop entry by it */
  const char* start_url;    /* under origin */
  const char* origin;       /* "app://main/": the only address the view shows */
  const char* csp;          /* sent with every page file */
  const char* bridge_script;
  const char* screenshot_png; /* null, or where to save a picture before closing */
  const char* background;     /* the page's background colour ("#rrggbb"), shown until it draws */
  double zoom_level;          /* the page's zoom at the start (1 is 100 %) */
  /* The page file at an app:// path; 0 when there is none. Window thread. */
  int (*page_file)(void* self, const char* path, qmm_window_file* out);
  /* One message the page posted, as text. Window thread. */
  void (*message)(void* self, const char* text, size_t size);
  /* The window is up (control) or being torn down (null). */
  void (*attach)(void* self, const qmm_window_control* control);
  /* The player zoomed the page (Ctrl +, Ctrl -, Ctrl 0). Window thread. */
  void (*zoom_changed)(void* self, double level);
} qmm_window_host;

typedef enum qmm_window_outcome {
  QMM_WINDOW_CLOSED = 0,
  QMM_WINDOW_NO_DISPLAY = 1,
  QMM_WINDOW_VIEW_STOPPED = 2,
  QMM_WINDOW_BAD_ABI = 3,
} qmm_window_outcome;

/* Opens the window and runs its event loop until it closes. */
typedef int (*qmm_window_run_fn)(const qmm_window_host* host);

#ifdef __cplusplus
}
#endif

#endif
