/* A frame-hook module for the tests: appends one line per picture to the
 * file given as its argument, the picture's time and a hash (FNV-1a, 64 bit)
 * of the visible bytes of its planes, so that the pictures the engine decodes
 * can be held against a decoding done elsewhere. */
#include <inttypes.h>
#include <stddef.h>
#include <stdio.h>

#include "engine/frame_hook_api.h"

int Configure(void **ctx, int argc, char *argv[])
{
    if (argc < 2)
        return -1;
    FILE *f = fopen(argv[1], "w");
    if (!f)
        return -1;
    *ctx = f;
    return 0;
}

static uint64_t HashRows(uint64_t h, const uint8_t *p, int linesize, int width, int height)
{
    for (int y = 0; y < height; ++y, p += linesize)
        for (int x = 0; x < width; ++x)
            h = (h ^ p[x]) * 0x100000001b3ULL;
    return h;
}

void Process(void *ctx, FFWFrameHookPicture *picture, int pix_fmt, int width, int height, int64_t pts)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    h = HashRows(h, picture->data[0], picture->linesize[0], width, height);
    if (pix_fmt == 0) /* 4:2:0 planar: both chroma planes too */
        for (int i = 1; i < 3; ++i)
            h = HashRows(h, picture->data[i], picture->linesize[i], (width + 1) / 2, (height + 1) / 2);
    fprintf((FILE *)ctx, "%" PRId64 " %016" PRIx64 "\n", pts, h);
}

void Release(void *ctx) { fclose((FILE *)ctx); }
