/* A shared object in the window module's place without its entry point. */
int qmm_not_a_window(void) { return 0; }
