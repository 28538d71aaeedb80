/*
 * Draws a fixed-size placeholder picture and returns it as a JPEG. NoLiveViewFrame paints a fresh
 * Canvas from back to front: a border, a darker panel, five centred lines of text and a small
 * moving square. Text looks characters up in the dot font and paints their dots through Fill,
 * which clips to the picture, so no drawing reaches outside the pixel buffer. Nothing is kept
 * between calls; the frame number alone decides what differs from one picture to the next.
 */
#include "tools/serve/liveview.h"

#include "common/jpeg.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace serve {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Rows run from top to bottom. Text indexes seven rows of five columns without checking lengths,
// so a new glyph needs exactly that shape.
struct Glyph {
    char c;
    std::array<std::string_view, 7> rows; // 5 columns, '#' set
};

// The characters the frame's texts use.
constexpr Glyph kFont[] = {
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
};

class Canvas {
public:
    // Three bytes per pixel, rows stored one after another from the top; the zeros make the
    // picture start out black.
    Canvas() : rgb_(static_cast<std::size_t>(kWidth) * kHeight * 3, 0) {}

    // Clips on all four sides, so a rectangle partly or wholly outside is cut or skipped. A later
    // fill simply replaces what is under it.
    void Fill(int x0, int y0, int w, int h, std::uint8_t grey) {
        for (int y = std::max(0, y0); y < std::min(kHeight, y0 + h); ++y) {
            for (int x = std::max(0, x0); x < std::min(kWidth, x0 + w); ++x) {
                // Pixel (2, 1) starts at (1 * 320 + 2) * 3 = 966.
                const std::size_t at = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 3;
                rgb_[at] = rgb_[at + 1] = rgb_[at + 2] = grey;
            }
        }
    }

    // One line of text, centred, `scale` pixels per dot.
    void Text(std::string_view text, int y, int scale, std::uint8_t grey) {
        // Five columns of dots and one empty column between characters.
        const int advance = 6 * scale;
        // The last character needs no gap after it, so one `scale` is given back before halving.
        // Twelve characters at scale 4 give (320 - 288 + 4) / 2 = 18, leaving 18 pixels free on
        // either side.
        int x = (kWidth - static_cast<int>(text.size()) * advance + scale) / 2;
        for (const char c : text) {
            for (const Glyph& g : kFont) {
                if (g.c != c) {
                    continue;
                }
                for (int row = 0; row < 7; ++row) {
                    for (int col = 0; col < 5; ++col) {
                        if (g.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] == '#') {
                            Fill(x + col * scale, y + row * scale, scale, scale, grey);
                        }
                    }
                }
            }
            // Runs even when no glyph matched, so a character absent from the font, such as any
            // lower-case letter, leaves a blank of normal width.
            x += advance;
        }
    }

    std::string Jpeg() const { return common::EncodeJpeg<std::string>(kWidth, kHeight, rgb_.data(), 80); }

private:
    std::vector<std::uint8_t> rgb_;
};

} // namespace

std::string NoLiveViewFrame(std::uint64_t frame) {
    Canvas canvas;
    canvas.Fill(0, 0, kWidth, kHeight, 40);
    canvas.Fill(8, 8, kWidth - 16, kHeight - 16, 24); // a frame around the text, not a scene
    canvas.Text("NO LIVE VIEW", 36, 4, 235);
    canvas.Text("THE CAMERA LIBRARY", 96, 2, 200);
    canvas.Text("TAKES STILLS ONLY", 118, 2, 200);
    canvas.Text("NOT A PICTURE", 150, 2, 150);
    // Even the largest 64-bit number fits: 20 digits and the prefix make 26 characters, drawn from
    // x = 5 up to 315.
    canvas.Text("FRAME " + std::to_string(frame), 180, 2, 150);
    // A mark that moves a step each frame, so no two frames in a row are alike.
    const int steps = (kWidth - 40) / 8;
    // There are 35 positions, from x = 20 to 292. Frame 34 is drawn at 292 and frame 35 is back at
    // 20. The remainder is taken in 64 bits, before the cast, so a large frame number cannot
    // overflow the int.
    canvas.Fill(20 + static_cast<int>(frame % static_cast<std::uint64_t>(steps)) * 8, 206, 8, 8, 235);
    return canvas.Jpeg();
}

} // namespace serve
