#pragma once
// 2D drawing into the frame's offscreen target: rectangles, lines, textures, text
// in the built-in face, and textured triangles (the debugger's UI). Everything is
// batched and drawn in order; a batch ends when the texture, filter or scissor
// changes, when it is full, and at flush().
//
// Other code that issues its own GL calls in the middle of a frame (the GS
// renderer's post-processing) calls flush() first; the next batch sets every piece
// of GL state it relies on again, so nothing has to be restored for it.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/geometry.h"
#include "platform/gl_api.h"
#include "platform/image.h"
#include "platform/texture.h"

namespace kiln::platform {

// 20 bytes: position, texture coordinate, colour packed as R in the low byte
// through A in the high byte (the layout Dear ImGui uses for its vertices).
struct Vertex2D {
    float x, y;
    float u, v;
    std::uint32_t rgba;
};
static_assert(sizeof(Vertex2D) == 20);

constexpr std::uint32_t packRgba(Rgba8 c) {
    return static_cast<std::uint32_t>(c.r) | (static_cast<std::uint32_t>(c.g) << 8) |
           (static_cast<std::uint32_t>(c.b) << 16) | (static_cast<std::uint32_t>(c.a) << 24);
}

inline constexpr Rgba8 kOpaqueWhite{255, 255, 255, 255};
inline constexpr Rgba8 kOpaqueBlack{0, 0, 0, 255};

class Renderer2D {
public:
    Renderer2D() = default;
    Renderer2D(const Renderer2D&) = delete;
    Renderer2D& operator=(const Renderer2D&) = delete;
    ~Renderer2D();

    // Needs the context current. False with a message when the shaders do not build.
    bool initialize(const GlApi& gl);
    void shutdown();
    bool ready() const { return program_ != 0; }

    // Where the following draws go: a framebuffer of `pixelWidth` x `pixelHeight`
    // addressed in a coordinate space of `width` x `height` (the window's screen
    // size; both are equal unless the display scales). Row 0 of the framebuffer
    // holds the top of the picture.
    void setTarget(std::uint32_t framebuffer, int pixelWidth, int pixelHeight, float width, float height);
    float width() const { return width_; }
    float height() const { return height_; }

    void clear(Rgba8 colour);
    void fillRect(RectF rect, Rgba8 colour);
    // A line of the given thickness, centred on the segment, with square-cut ends.
    void drawLine(float x0, float y0, float x1, float y1, float thickness, Rgba8 colour);
    // The source rectangle is in texels of `texture` (row 0 at the top).
    void drawTexture(TextureRef texture, RectF source, RectF destination, Rgba8 tint = kOpaqueWhite,
                     TextureFilter filter = TextureFilter::Bilinear);
    // Text at `size` pixels per line; (x, y) is the top left of the first line,
    // rounded to whole pixels. '\n' starts a new line.
    void drawText(std::string_view utf8, float x, float y, float size, Rgba8 colour);
    float measureText(std::string_view utf8, float size) const;

    // Triangles by GL texture name; texture 0 draws untextured (white).
    void drawTriangles(std::uint32_t texture, std::span<const Vertex2D> vertices,
                       TextureFilter filter = TextureFilter::Bilinear);
    // Triangles from an index list (three per triangle); indices outside the
    // vertices skip their triangle. Trailing indices that make no whole triangle are ignored.
    void drawIndexedTriangles(std::uint32_t texture, std::span<const Vertex2D> vertices,
                              std::span<const std::uint16_t> indices,
                              TextureFilter filter = TextureFilter::Bilinear);

    // Clip later draws to a rectangle in the target's coordinates (top left origin).
    void setScissor(RectI rect);
    void clearScissor();

    void flush();

    TextureRef fontAtlas() const { return fontAtlas_.ref(); }
    // Draw calls issued since the last resetStats (for benchmarks and tests).
    std::uint64_t drawCalls() const { return drawCalls_; }
    void resetStats() { drawCalls_ = 0; }

private:
    struct BatchKey {
        std::uint32_t texture = 0;
        TextureFilter filter = TextureFilter::Point;
        friend bool operator==(const BatchKey&, const BatchKey&) = default;
    };

    void use(BatchKey key, std::size_t verticesNeeded);
    void pushQuad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, std::uint32_t rgba);
    void applyState();

    const GlApi* gl_ = nullptr;
    GLuint program_ = 0;
    GLint viewSizeUniform_ = -1;
    GLuint vao_ = 0;
    GLuint vbo_ = 0;
    GLuint samplers_[2] = {0, 0};
    Texture fontAtlas_;
    Texture white_;
    float solidU_ = 0, solidV_ = 0;

    std::uint32_t framebuffer_ = 0;
    int pixelWidth_ = 1, pixelHeight_ = 1;
    float width_ = 1, height_ = 1;

    bool scissorOn_ = false;
    RectI scissor_{};

    BatchKey key_{};
    std::vector<Vertex2D> vertices_;
    std::uint64_t drawCalls_ = 0;
};

}  // namespace kiln::platform
