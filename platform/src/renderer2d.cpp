/*
 * Collects 2D quads, lines, text and triangles in a CPU vertex list and draws them with OpenGL in
 * batches. Drawing methods call use() to claim a texture, a filter and room, then append to
 * vertices_; flush() sets the GL state, uploads the list and draws it. Since a batch is drawn with
 * the state held at flush time, changing the target, scissor or key flushes first. initialize()
 * has to come before drawing, and the owner has to call flush() when a picture is done, because
 * the last batch otherwise stays queued.
 */
#include "platform/renderer2d.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/bitmap_font.h"

namespace kiln::platform {

namespace {

// Capacity of one batch and of the GL buffer, 49152 vertices or 8192 quads. It has to stay a
// multiple of 3, because drawTriangles() cuts long lists at this size and a cut must not fall
// inside a triangle.
constexpr std::size_t kBatchVertices = 3 * 16384;

// Maps positions from 0..viewSize to clip space -1..1. In a view 800 wide, x = 200 becomes 200 /
// 800 * 2 - 1 = -0.5.
constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texCoord;
layout(location = 2) in vec4 colour;
uniform vec2 viewSize;
out vec2 fragTexCoord;
out vec4 fragColour;
void main() {
    fragTexCoord = texCoord;
    fragColour = colour;
    // y = 0 lands on framebuffer row 0, which holds the top of the picture.
    gl_Position = vec4(position.x / viewSize.x * 2.0 - 1.0, position.y / viewSize.y * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Multiplies the texel by the vertex colour. Solid shapes need no shader of their own: they sample
// an opaque white texel, which leaves the vertex colour as it is.
constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 fragTexCoord;
in vec4 fragColour;
uniform sampler2D picture;
out vec4 outColour;
void main() {
    outColour = texture(picture, fragTexCoord) * fragColour;
}
)";

// Returns 0 after logging the driver's message when compilation fails; otherwise the caller owns
// the shader and has to delete it.
GLuint compile(const GlApi& gl, GLenum kind, const char* source) {
    GLuint shader = gl.CreateShader(kind);
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "[gl] 2D shader does not compile: %s\n", log);
        gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

Renderer2D::~Renderer2D() { shutdown(); }

// Starts with shutdown(), so it can be called again on a live renderer. It keeps a pointer to gl,
// which therefore has to outlive the renderer or its shutdown().
bool Renderer2D::initialize(const GlApi& gl) {
    shutdown();
    gl_ = &gl;
    const GLuint vs = compile(gl, GL_VERTEX_SHADER, kVertexShader);
    const GLuint fs = compile(gl, GL_FRAGMENT_SHADER, kFragmentShader);
    if (!vs || !fs) {
        // One stage may have compiled although the other failed, so each is deleted on its own.
        if (vs) gl.DeleteShader(vs);
        if (fs) gl.DeleteShader(fs);
        return false;
    }
    GLuint program = gl.CreateProgram();
    gl.AttachShader(program, vs);
    gl.AttachShader(program, fs);
    gl.LinkProgram(program);
    // Shaders attached to a program are only marked for deletion here; GL frees them together with
    // the program.
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    GLint linked = 0;
    gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[1024] = {};
        gl.GetProgramInfoLog(program, sizeof log, nullptr, log);
        std::fprintf(stderr, "[gl] 2D shader does not link: %s\n", log);
        gl.DeleteProgram(program);
        return false;
    }
    program_ = program;
    viewSizeUniform_ = gl.GetUniformLocation(program, "viewSize");
    gl.UseProgram(program);
    // Texture unit 0, the unit applyState() binds the batch texture and sampler to.
    gl.Uniform1i(gl.GetUniformLocation(program, "picture"), 0);

    gl.GenVertexArrays(1, &vao_);
    gl.GenBuffers(1, &vbo_);
    gl.BindVertexArray(vao_);
    gl.BindBuffer(GL_ARRAY_BUFFER, vbo_);
    // Reserves the store at full batch size without data; flush() fills it.
    gl.BufferData(GL_ARRAY_BUFFER, kBatchVertices * sizeof(Vertex2D), nullptr, GL_STREAM_DRAW);
    gl.EnableVertexAttribArray(0);
    // The offsets 0, 8 and 16 have to match Vertex2D: two floats of position, two floats of
    // texture coordinate, then four colour bytes. Changing the struct means changing these calls.
    gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex2D), reinterpret_cast<void*>(0));
    gl.EnableVertexAttribArray(1);
    gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex2D), reinterpret_cast<void*>(8));
    gl.EnableVertexAttribArray(2);
    // GL_TRUE normalises the bytes, so 255 reaches the shader as 1.0.
    gl.VertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex2D), reinterpret_cast<void*>(16));
    gl.BindVertexArray(0);

    // A bound sampler object overrides the texture's own filter and wrap settings, so one texture
    // can be drawn with either filter. Index 0 is nearest and index 1 is linear, the order
    // applyState() relies on.
    gl.GenSamplers(2, samplers_);
    for (int i = 0; i < 2; ++i) {
        const GLint f = i == 0 ? GL_NEAREST : GL_LINEAR;
        gl.SamplerParameteri(samplers_[i], GL_TEXTURE_MIN_FILTER, f);
        gl.SamplerParameteri(samplers_[i], GL_TEXTURE_MAG_FILTER, f);
        gl.SamplerParameteri(samplers_[i], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.SamplerParameteri(samplers_[i], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    const Image atlas = bitmap_font::buildAtlas();
    fontAtlas_ = Texture::create(gl, atlas.width, atlas.height, TextureFormat::Alpha8, atlas.pixels.data());
    const std::uint8_t whitePixel[4] = {255, 255, 255, 255};
    white_ = Texture::create(gl, 1, 1, TextureFormat::Rgba8, whitePixel);
    int sx = 0, sy = 0;
    bitmap_font::atlasCellOrigin(bitmap_font::kSolidCode, sx, sy);
    // Aims at the centre of the third texel across and down in the solid cell, away from its
    // edges, so point sampling cannot pick up a neighbouring cell. With a cell at sx = 16 in an
    // atlas 128 wide, u is 18.5 / 128.
    solidU_ = (sx + 2.5f) / atlas.width;
    solidV_ = (sy + 2.5f) / atlas.height;

    vertices_.reserve(kBatchVertices);
    // Starts on the key that fills, lines and text use, so a first call of that kind causes no key
    // change.
    key_ = {fontAtlas_.id(), TextureFilter::Point};
    // When a texture could not be made, the objects created so far stay until shutdown().
    return fontAtlas_.valid() && white_.valid();
}

// Needs the GL context that initialize() used to be current. Queued vertices are dropped without
// being drawn, and a second call returns at once because gl_ is null.
void Renderer2D::shutdown() {
    if (!gl_) return;
    fontAtlas_.release();
    white_.release();
    // Both samplers come from one GenSamplers call, so the first stands for the pair.
    if (samplers_[0]) gl_->DeleteSamplers(2, samplers_);
    if (vbo_) gl_->DeleteBuffers(1, &vbo_);
    if (vao_) gl_->DeleteVertexArrays(1, &vao_);
    if (program_) gl_->DeleteProgram(program_);
    samplers_[0] = samplers_[1] = 0;
    vbo_ = vao_ = program_ = 0;
    vertices_.clear();
    gl_ = nullptr;
}

// Flushes first so that queued shapes land in the old target. The pixel size sets the viewport,
// while width and height set the units that callers draw in; zero or negative units fall back to
// the pixel size. A scissor from the previous target is dropped.
void Renderer2D::setTarget(std::uint32_t framebuffer, int pixelWidth, int pixelHeight, float width, float height) {
    flush();
    framebuffer_ = framebuffer;
    pixelWidth_ = std::max(pixelWidth, 1);
    pixelHeight_ = std::max(pixelHeight, 1);
    width_ = width > 0 ? width : static_cast<float>(pixelWidth_);
    height_ = height > 0 ? height : static_cast<float>(pixelHeight_);
    scissorOn_ = false;
}

// Sets the state a batch depends on anew at each flush, so other GL code may change it between
// batches. The old state is not put back.
void Renderer2D::applyState() {
    const GlApi& gl = *gl_;
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl.Viewport(0, 0, pixelWidth_, pixelHeight_);
    gl.UseProgram(program_);
    gl.Uniform2f(viewSizeUniform_, width_, height_);
    gl.BindVertexArray(vao_);
    gl.BindBuffer(GL_ARRAY_BUFFER, vbo_);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_STENCIL_TEST);
    gl.Disable(GL_CULL_FACE);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.Enable(GL_BLEND);
    gl.BlendEquation(GL_FUNC_ADD);
    // Alpha uses GL_ONE for the source so that coverage adds up in the target: alpha 0.5 over 0.5
    // gives 0.5 + 0.5 * 0.5 = 0.75, where GL_SRC_ALPHA would give 0.5.
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (scissorOn_) {
        // The scissor is held in drawing units and GL wants pixels. A view 800 wide on 1600 pixels
        // doubles x and width. No vertical flip is needed, as row 0 is the top here too.
        const float sx = pixelWidth_ / width_, sy = pixelHeight_ / height_;
        gl.Enable(GL_SCISSOR_TEST);
        // GL rejects a negative scissor size, so such a rectangle becomes an empty one that clips
        // everything away.
        gl.Scissor(static_cast<GLint>(scissor_.x * sx), static_cast<GLint>(scissor_.y * sy),
                   static_cast<GLsizei>(std::max(0, scissor_.width) * sx),
                   static_cast<GLsizei>(std::max(0, scissor_.height) * sy));
    } else {
        gl.Disable(GL_SCISSOR_TEST);
    }
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, key_.texture);
    gl.BindSampler(0, samplers_[key_.filter == TextureFilter::Point ? 0 : 1]);
}

// applyState() has to run before the upload, because it binds the vertex buffer that BufferData
// and BufferSubData write to. An empty batch costs no GL call and is not counted in drawCalls_.
void Renderer2D::flush() {
    if (!gl_ || vertices_.empty()) return;
    applyState();
    const GlApi& gl = *gl_;
    // Orphan the store so the driver need not wait for the previous batch.
    gl.BufferData(GL_ARRAY_BUFFER, kBatchVertices * sizeof(Vertex2D), nullptr, GL_STREAM_DRAW);
    gl.BufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(vertices_.size() * sizeof(Vertex2D)), vertices_.data());
    gl.DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices_.size()));
    ++drawCalls_;
    vertices_.clear();
}

// Makes the batch ready for verticesNeeded more vertices under the given key; call it before
// appending. The count must not exceed kBatchVertices, as even an empty batch holds no more. With
// 49150 vertices queued, a quad of 6 flushes first.
void Renderer2D::use(BatchKey key, std::size_t verticesNeeded) {
    if (!(key == key_) || vertices_.size() + verticesNeeded > kBatchVertices) {
        // The flush comes before the new key is stored, since the queued vertices belong to the
        // old one.
        flush();
        key_ = key;
    }
}

// Appends the triangles a-b-c and a-c-d, which share the diagonal from top left to bottom right.
// Room is not checked here, so callers have to call use() with 6 first. Face culling is off, so
// mirrored quads show as well.
void Renderer2D::pushQuad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
                          std::uint32_t rgba) {
    const Vertex2D a{x0, y0, u0, v0, rgba}, b{x1, y0, u1, v0, rgba}, c{x1, y1, u1, v1, rgba}, d{x0, y1, u0, v1, rgba};
    vertices_.insert(vertices_.end(), {a, b, c, a, c, d});
}

// Fills the whole target even when a scissor is set: GL applies scissor and colour mask to clears,
// so both are opened up first. The next flush() turns the scissor on again through applyState().
void Renderer2D::clear(Rgba8 colour) {
    if (!gl_) return;
    flush();
    const GlApi& gl = *gl_;
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.ClearColor(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
}

// Samples the solid cell of the font atlas rather than white_, so rectangles, lines and text can
// share one batch.
void Renderer2D::fillRect(RectF rect, Rgba8 colour) {
    if (!gl_ || rect.width <= 0 || rect.height <= 0) return;
    use({fontAtlas_.id(), TextureFilter::Point}, 6);
    pushQuad(rect.x, rect.y, rect.x + rect.width, rect.y + rect.height, solidU_, solidV_, solidU_, solidV_,
             packRgba(colour));
}

// Builds a quad by moving both ends half the thickness along the line's normal. From (0,0) to
// (10,0) with thickness 2 the normal offset is (0,1), giving a box from y = -1 to y = 1. The ends
// are not extended.
void Renderer2D::drawLine(float x0, float y0, float x1, float y1, float thickness, Rgba8 colour) {
    if (!gl_ || thickness <= 0) return;
    const float dx = x1 - x0, dy = y1 - y0;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Rejects points without a direction, which would divide by zero, and also NaN, for which the
    // comparison is false.
    if (!(length > 0)) return;
    const float nx = -dy / length * thickness * 0.5f, ny = dx / length * thickness * 0.5f;
    use({fontAtlas_.id(), TextureFilter::Point}, 6);
    const std::uint32_t c = packRgba(colour);
    const Vertex2D a{x0 + nx, y0 + ny, solidU_, solidV_, c}, b{x1 + nx, y1 + ny, solidU_, solidV_, c},
        d{x1 - nx, y1 - ny, solidU_, solidV_, c}, e{x0 - nx, y0 - ny, solidU_, solidV_, c};
    vertices_.insert(vertices_.end(), {a, b, d, a, d, e});
}

// source is in texels and destination in drawing units. On a texture 64 wide, source x = 16 with
// width 16 gives u from 0.25 to 0.5. The batch keeps just the texture id, so the texture has to
// stay alive until the next flush.
void Renderer2D::drawTexture(TextureRef texture, RectF source, RectF destination, Rgba8 tint, TextureFilter filter) {
    if (!gl_ || !texture.valid()) return;
    use({texture.id, filter}, 6);
    const float tw = static_cast<float>(texture.width), th = static_cast<float>(texture.height);
    pushQuad(destination.x, destination.y, destination.x + destination.width, destination.y + destination.height,
             source.x / tw, source.y / th, (source.x + source.width) / tw, (source.y + source.height) / th,
             packRgba(tint));
}

// x and y are the top left of the first character cell. Cells have a fixed width, scaled so that
// their height equals size, and the start is rounded to whole units.
void Renderer2D::drawText(std::string_view utf8, float x, float y, float size, Rgba8 colour) {
    if (!gl_ || !(size > 0)) return;
    const float scale = size / bitmap_font::kCellHeight;
    const float cellW = bitmap_font::kCellWidth * scale, cellH = bitmap_font::kCellHeight * scale;
    const float left = std::round(x);
    float penX = left, penY = std::round(y);
    const std::uint32_t c = packRgba(colour);
    const float aw = static_cast<float>(bitmap_font::kAtlasWidth), ah = static_cast<float>(bitmap_font::kAtlasHeight);
    bitmap_font::forEachCodePoint(utf8, [&](char32_t cp) {
        if (cp == '\n') {
            penX = left;
            // A line is as tall as a cell, because cellH works out to size.
            penY += size;
            return;
        }
        // A space moves the pen without spending six vertices on an empty quad.
        if (cp != ' ') {
            int ox = 0, oy = 0;
            bitmap_font::atlasCellOrigin(cp, ox, oy);
            // Asked for each glyph, so a long string may run over into further batches.
            use({fontAtlas_.id(), TextureFilter::Point}, 6);
            pushQuad(penX, penY, penX + cellW, penY + cellH, ox / aw, oy / ah,
                     (ox + bitmap_font::kCellWidth) / aw, (oy + bitmap_font::kCellHeight) / ah, c);
        }
        penX += cellW;
    });
}

float Renderer2D::measureText(std::string_view utf8, float size) const { return bitmap_font::textWidth(utf8, size); }

// Takes a plain triangle list; texture 0 means untextured and uses the white pixel. Vertices
// beyond the last whole triangle are ignored, so 8 vertices draw 2 triangles.
void Renderer2D::drawTriangles(std::uint32_t texture, std::span<const Vertex2D> vertices, TextureFilter filter) {
    if (!gl_) return;
    const std::uint32_t tex = texture != 0 ? texture : white_.id();
    std::size_t whole = vertices.size() - vertices.size() % 3;
    for (std::size_t i = 0; i < whole;) {
        // Both values are multiples of 3, so each chunk holds whole triangles.
        const std::size_t chunk = std::min(whole - i, kBatchVertices);
        use({tex, filter}, chunk);
        vertices_.insert(vertices_.end(), vertices.begin() + static_cast<std::ptrdiff_t>(i),
                         vertices.begin() + static_cast<std::ptrdiff_t>(i + chunk));
        i += chunk;
    }
}

// Expands the indices into plain vertices, so meshes join the same batches as other shapes. One or
// two left-over indices are ignored.
void Renderer2D::drawIndexedTriangles(std::uint32_t texture, std::span<const Vertex2D> vertices,
                                      std::span<const std::uint16_t> indices, TextureFilter filter) {
    if (!gl_) return;
    const std::uint32_t tex = texture != 0 ? texture : white_.id();
    const std::size_t n = vertices.size();
    for (std::size_t i = 0; i + 3 <= indices.size(); i += 3) {
        const std::uint16_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
        // A triangle pointing past the vertex list is skipped alone; the others are still drawn.
        if (a >= n || b >= n || c >= n) continue;
        use({tex, filter}, 3);
        vertices_.insert(vertices_.end(), {vertices[a], vertices[b], vertices[c]});
    }
}

// Takes drawing units, as set by setTarget(). Shapes queued earlier are flushed under the old
// clipping.
void Renderer2D::setScissor(RectI rect) {
    flush();
    scissorOn_ = true;
    scissor_ = rect;
}

void Renderer2D::clearScissor() {
    flush();
    scissorOn_ = false;
}

}  // namespace kiln::platform
