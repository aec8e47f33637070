/* A frame-hook module for the tests: fills the first plane of every picture
 * with the value given as its argument. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "engine/frame_hook_api.h"

typedef struct {
    int value;
} FillContext;

int Configure(void **ctx, int argc, char *argv[])
{
    if (argc < 2)
        return -1;
    FillContext *c = malloc(sizeof *c);
    if (!c)
        return -1;
    c->value = atoi(argv[1]);
    *ctx = c;
    return 0;
}

void Process(void *ctx, FFWFrameHookPicture *picture, int pix_fmt, int width, int height, int64_t pts)
{
    (void)pix_fmt;
    (void)pts;
    const FillContext *c = ctx;
    for (int y = 0; y < height; ++y)
        memset(picture->data[0] + (ptrdiff_t)y * picture->linesize[0], c->value, (size_t)width);
}

void Release(void *ctx) { free(ctx); }
