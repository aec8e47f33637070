/* Offers only some of the scaler's entry points. */
int sws_getContext(void) { return 0; }
int sws_scale(void) { return 0; }
