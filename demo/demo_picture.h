/* The demo's picture, as data: a Gouraud-shaded triangle strip of four
 * vertices (two triangles) on the left of the screen and a textured sprite
 * on the right, over the background colour in the middle. Plain C, shared by
 * the guest that draws it (demo_gs.c), by whatever else draws the same
 * geometry (a VU1 microprogram), and by the host test that computes the
 * colours the screen must show. Positions are screen pixels; the drawing
 * packet adds the drawing offset. */
#ifndef DEMO_PICTURE_H
#define DEMO_PICTURE_H

struct DemoVertex {
  short x, y;
  unsigned char r, g, b, a;
};

/* The strip: triangles (0, 1, 2) and (1, 2, 3). Alpha 0xFF shows the frame
 * buffer's pixel over the background at full weight. */
#define DEMO_STRIP_VERTICES 4
static const struct DemoVertex demoStrip[DEMO_STRIP_VERTICES] = {
    {48, 64, 0xF0, 0x30, 0x20, 0xFF},
    {272, 40, 0x20, 0xE0, 0x40, 0xFF},
    {64, 400, 0x30, 0x40, 0xF0, 0xFF},
    {288, 376, 0xF0, 0xE0, 0x20, 0xFF},
};

/* The texture: 64 x 64 PSMCT32 texels, uploaded to block DEMO_TEXTURE_TBP
 * (a page after the 640 x 448 frame buffer at block 0). */
#define DEMO_TEXTURE_LOG2 6
#define DEMO_TEXTURE_SIZE (1 << DEMO_TEXTURE_LOG2)
#define DEMO_TEXTURE_TBP 0x12C0

/* Texel (x, y), R in the low byte: a checkerboard of 8-texel squares, one
 * colour over a gradient. */
static inline unsigned int demoTexel(unsigned int x, unsigned int y) {
  if (((x >> 3) ^ (y >> 3)) & 1) return 0xFF2A1A10u;
  return 0xFF000000u | ((0x40u + 2u * y) << 16) | ((0x80u + y) << 8) | (0x40u + 3u * x);
}

/* The sprite: texture coordinates (whole texels) at its corners, drawn
 * three times the texture's size. */
struct DemoSpriteCorner {
  short x, y;
  short u, v;
};
static const struct DemoSpriteCorner demoSprite[2] = {
    {400, 128, 0, 0},
    {592, 320, DEMO_TEXTURE_SIZE, DEMO_TEXTURE_SIZE},
};
/* The sprite's vertex colour: the texture is applied as a decal (its RGB),
 * and this alpha is the pixel's. */
#define DEMO_SPRITE_ALPHA 0xFF

/* The movie's corner (demo_movie.c): its pictures go into the frame buffer
 * at page boundaries (64 x 32 pixels), below the sprite. Their alpha (0x80)
 * shows them at full weight. */
#define DEMO_MOVIE_X 448
#define DEMO_MOVIE_Y 320
#define DEMO_MOVIE_WIDTH 192
#define DEMO_MOVIE_HEIGHT 112

/* The drawing offset of the demo's context: screen (0, 0) is vertex
 * position (2048, 2048), as games set it. */
#define DEMO_OFFSET 2048

#endif
