/* The interface of a frame-hook module ("vhook"): a shared object that the
 * engine loads once per path and calls for every decoded picture of a task
 * that names it.  Plain C, so that modules can be built without the engine.
 *
 *   int  Configure(void **ctx, int argc, char *argv[]);   0 = success
 *   void Process(void *ctx, FFWFrameHookPicture *picture, int pix_fmt,
 *                int width, int height, int64_t pts);     pts in microseconds
 *   void Release(void *ctx);
 *
 * argv[0] is the module's path.  pix_fmt is the picture's AVPixelFormat.
 * The picture's planes may be changed in place. */
#ifndef FFW_FRAME_HOOK_API_H
#define FFW_FRAME_HOOK_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Same layout as the first two fields of the libraries' frame. */
typedef struct FFWFrameHookPicture {
    uint8_t *data[8];
    int linesize[8];
} FFWFrameHookPicture;

typedef int (*FFWFrameHookConfigure)(void **ctx, int argc, char *argv[]);
typedef void (*FFWFrameHookProcess)(void *ctx, FFWFrameHookPicture *picture, int pix_fmt, int width, int height,
                                    int64_t pts);
typedef void (*FFWFrameHookRelease)(void *ctx);

#ifdef __cplusplus
}
#endif

#endif
