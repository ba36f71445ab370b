// Charts as SVG text: the ticks of linear and logarithmic axes, case by case; and charts rendered
// to PNG by rsvg-convert, where a curve's colour must lie on the pixels that the data and the
// axes give and nowhere else in the plot, the picture's edge stays blank, and the title, the axis
// labels, the tick labels and the legend are drawn (read back from Cairo's glyph outlines).
#include <gtest/gtest.h>

#include <cairo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "plot/svg_chart.h"
#include "plot/ticks.h"

namespace pagebin::plot {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------------------------
// Ticks

struct TickRow {
    double low, high;
    std::vector<std::string> labels;
};

// Every label, and every value equal to the number its label reads.
void expectTicks(const std::vector<Tick>& ticks, const TickRow& row) {
    std::vector<std::string> labels;
    for (const Tick& tick : ticks) {
        labels.push_back(tick.label);
        EXPECT_EQ(tick.value, std::strtod(tick.label.c_str(), nullptr)) << tick.label;
    }
    EXPECT_EQ(labels, row.labels) << "ticks over " << row.low << " .. " << row.high;
}

TEST(Ticks, LinearStepsOfOneTwoOrFiveCoverTheRangeWithTheDecimalsOfTheStep) {
    const TickRow rows[] = {
        {0.0, 1.0, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        {0.05, 0.2, {"0.04", "0.06", "0.08", "0.10", "0.12", "0.14", "0.16", "0.18", "0.20"}},
        {0.3, 1.1, {"0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1.0", "1.1"}},  // 1.1 / 0.1 > 11
        {1.0, 5000.0, {"0", "1000", "2000", "3000", "4000", "5000"}},
        {-3.7, 12.1, {"-5", "0", "5", "10", "15"}},
        {99.5, 100.5, {"99.4", "99.6", "99.8", "100.0", "100.2", "100.4", "100.6"}},
        {0.00012, 0.00031, {"0.00010", "0.00015", "0.00020", "0.00025", "0.00030", "0.00035"}},
        {2e-6, 9e-6, {"2e-6", "3e-6", "4e-6", "5e-6", "6e-6", "7e-6", "8e-6", "9e-6"}},
        {0.0, 2.5e7, {"0", "5e6", "1e7", "1.5e7", "2e7", "2.5e7"}},
        // a single value: a tenth of it on each side, or 1 around 0
        {370.0, 370.0, {"330", "340", "350", "360", "370", "380", "390", "400", "410"}},
        {0.0, 0.0, {"-1.0", "-0.5", "0.0", "0.5", "1.0"}},
        {370.0, 370.0 + 1e-8, {"330", "340", "350", "360", "370", "380", "390", "400", "410"}},
    };
    for (const TickRow& row : rows) expectTicks(niceTicks(row.low, row.high), row);
}

TEST(Ticks, LogarithmicPowersOfTenEveryFewDecadesCoverTheRange) {
    const TickRow rows[] = {
        {6.6e-5, 0.01, {"1e-5", "1e-4", "0.001", "0.01"}},
        {3.0, 4e5, {"1", "10", "100", "1000", "1e4", "1e5", "1e6"}},
        {0.01, 0.01, {"0.001", "0.01", "0.1"}},  // a single power of ten: a decade on each side
        {1e-30, 1.0, {"1e-30", "1e-25", "1e-20", "1e-15", "1e-10", "1e-5", "1"}},
        {5e-16, 0.5, {"1e-16", "1e-14", "1e-12", "1e-10", "1e-8", "1e-6", "1e-4", "0.01", "1"}},
        {1e-300, 1e300, {"1e-300", "1e-200", "1e-100", "1", "1e100", "1e200", "1e300"}},
    };
    for (const TickRow& row : rows) expectTicks(decadeTicks(row.low, row.high), row);
}

// ---------------------------------------------------------------------------------------------
// The texts of an SVG from Cairo. Its SVG surface writes each glyph's outline once, as
// <symbol id="glyph..."><path d="..."/></symbol>, and each piece of text as a group of
// <use xlink:href="#glyph..." x=".." y=".."/>, one per character. A glyph is known by its outline.

struct GlyphUse {
    std::string outline;
    double x = 0.0, y = 0.0;
};
using TextRun = std::vector<GlyphUse>;

std::string quoted(const std::string& svg, std::size_t& at, const std::string& opening) {
    at = svg.find(opening, at);
    if (at == std::string::npos) return {};
    at += opening.size();
    const std::size_t end = svg.find('"', at);
    std::string value = svg.substr(at, end - at);
    at = end;
    return value;
}

std::vector<TextRun> textRuns(const std::string& svg) {
    std::map<std::string, std::string> outlineOf;
    const std::string symbolOpening = "<symbol overflow=\"visible\" id=\"";
    for (std::size_t at = svg.find(symbolOpening); at != std::string::npos; at = svg.find(symbolOpening, at)) {
        const std::string id = quoted(svg, at, symbolOpening);
        const std::string body = svg.substr(at, svg.find("</symbol>", at) - at);
        std::size_t inBody = 0;
        outlineOf[id] = quoted(body, inBody, " d=\"");
    }
    std::vector<TextRun> runs;
    const std::string useOpening = "<use xlink:href=\"#";
    std::size_t previousEnd = std::string::npos;
    for (std::size_t at = svg.find(useOpening); at != std::string::npos; at = svg.find(useOpening, at)) {
        if (previousEnd == std::string::npos || svg.find_first_not_of(" \n", previousEnd) != at) runs.emplace_back();
        GlyphUse use;
        use.outline = outlineOf[quoted(svg, at, useOpening)];
        use.x = std::strtod(quoted(svg, at, " x=\"").c_str(), nullptr);
        use.y = std::strtod(quoted(svg, at, " y=\"").c_str(), nullptr);
        runs.back().push_back(use);
        previousEnd = svg.find("/>", at) + 2;
    }
    return runs;
}

const std::string Alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-+=()";

// The character of each glyph outline, learnt from a chart whose title, axis labels and legend
// entry are the alphabet: every font, size and direction that a chart writes text in.
const std::map<std::string, char>& characterOfGlyph() {
    static const std::map<std::string, char> characters = [] {
        std::map<std::string, char> learnt;
        for (const TextRun& run : textRuns(svgChart({Alphabet, Alphabet, Alphabet, {{Alphabet, {}, {}}}}))) {
            if (run.size() != Alphabet.size()) continue;
            for (std::size_t i = 0; i < run.size(); ++i) learnt[run[i].outline] = Alphabet[i];
        }
        return learnt;
    }();
    return characters;
}

// Each piece of text of the SVG, an unknown glyph read as '?'.
std::vector<std::string> textsOf(const std::string& svg) {
    std::vector<std::string> texts;
    for (const TextRun& run : textRuns(svg)) {
        std::string text;
        for (const GlyphUse& use : run) {
            const auto known = characterOfGlyph().find(use.outline);
            text += known == characterOfGlyph().end() ? '?' : known->second;
        }
        texts.push_back(text);
    }
    return texts;
}

// Where the piece of text begins: the first glyph's origin on its baseline.
struct TextStart {
    bool found = false;
    double x = 0.0, baseline = 0.0;
};

TextStart whereTextStarts(const std::string& svg, const std::string& text) {
    const std::vector<TextRun> runs = textRuns(svg);
    const std::vector<std::string> texts = textsOf(svg);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (texts[i] == text) return {true, runs[i].front().x, runs[i].front().y};
    }
    return {};
}

void expectTexts(const std::string& svg, const std::vector<std::string>& expected) {
    const std::vector<std::string> texts = textsOf(svg);
    for (const std::string& text : expected) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << "\"" << text << "\" is not drawn";
    }
}

std::vector<std::string> labelsOf(const std::vector<Tick>& ticks) {
    std::vector<std::string> labels;
    for (const Tick& tick : ticks) labels.push_back(tick.label);
    return labels;
}

TEST(ChartTexts, TheAlphabetIsLearntInEveryFontOfAChart) {
    // Four pieces of text: the bold title, the x label, the turned y label, the legend entry.
    std::size_t alphabets = 0;
    for (const TextRun& run : textRuns(svgChart({Alphabet, Alphabet, Alphabet, {{Alphabet, {}, {}}}}))) {
        alphabets += run.size() == Alphabet.size() ? 1 : 0;
    }
    EXPECT_EQ(alphabets, 4u);
    // Three fonts, the x label's and the legend's being one; the blank is empty in each.
    EXPECT_EQ(characterOfGlyph().size(), 3 * (Alphabet.size() - 1) + 1);
}

TEST(ChartTexts, AChartDrawnAfterTheFontCachesAreFreedIsTheSame) {
    const Chart chart{"title", "x", "y", {{"a", {1, 2, 3}, {4, 5, 6}}}};
    // Cairo numbers its surfaces within the process; the number is all that may differ.
    const auto unnumbered = [](std::string svg) {
        const std::size_t at = svg.find("<g id=\"surface");
        if (at != std::string::npos) svg.erase(at, svg.find('"', at + 7) - at);
        return svg;
    };
    const std::string before = unnumbered(svgChart(chart));
    releaseFontCaches();
    EXPECT_EQ(unnumbered(svgChart(chart)), before);
}

// ---------------------------------------------------------------------------------------------
// Rendering to pixels

struct Rgb {
    int red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};
constexpr Rgb White{255, 255, 255};

struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int column, int row) const { return pixels[static_cast<std::size_t>(row * width + column)]; }
};

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pagebin-plot-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TemporaryFolder() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    std::filesystem::path path;
};

// The SVG converted by rsvg-convert at 72 pixels per inch: a pixel per SVG unit.
Image rendered(const std::string& svg) {
    const TemporaryFolder folder;
    if (folder.path.empty()) {
        ADD_FAILURE() << "no temporary folder";
        return {};
    }
    const std::filesystem::path svgFile = folder.path / "chart.svg";
    const std::filesystem::path pngFile = folder.path / "chart.png";
    std::ofstream(svgFile, std::ios::binary) << svg;
    std::vector<std::string> arguments{RSVG_CONVERT,     "--dpi-x",       "72", "--dpi-y", "72", "--output",
                                       pngFile.string(), svgFile.string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t converter = 0;
    if (posix_spawn(&converter, RSVG_CONVERT, nullptr, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << RSVG_CONVERT;
        return {};
    }
    int status = 0;
    waitpid(converter, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << RSVG_CONVERT << " failed";
        return {};
    }
    cairo_surface_t* png = cairo_image_surface_create_from_png(pngFile.c_str());
    Image image;
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
        image.width = cairo_image_surface_get_width(png);
        image.height = cairo_image_surface_get_height(png);
        const int stride = cairo_image_surface_get_stride(png);
        const unsigned char* data = cairo_image_surface_get_data(png);
        for (int row = 0; row < image.height; ++row) {
            for (int column = 0; column < image.width; ++column) {
                std::uint32_t pixel = 0;  // 0xAARRGGBB, its alpha 255: the chart paints its background
                std::memcpy(&pixel, data + row * stride + 4 * column, sizeof pixel);
                image.pixels.push_back({static_cast<int>(pixel >> 16 & 255), static_cast<int>(pixel >> 8 & 255),
                                        static_cast<int>(pixel & 255)});
            }
        }
    } else {
        ADD_FAILURE() << "cannot read the PNG";
    }
    cairo_surface_destroy(png);
    return image;
}

bool dark(Rgb pixel) { return pixel.red < 96 && pixel.green < 96 && pixel.blue < 96; }

// Neither white nor grey nor black.
bool coloured(Rgb pixel) {
    return std::max({pixel.red, pixel.green, pixel.blue}) - std::min({pixel.red, pixel.green, pixel.blue}) >= 60;
}

// At least half `colour` over white, or over a grey grid line.
bool shows(Rgb pixel, Rgb colour) {
    const double dc[] = {colour.red - 255.0, colour.green - 255.0, colour.blue - 255.0};
    const double dp[] = {pixel.red - 255.0, pixel.green - 255.0, pixel.blue - 255.0};
    double along = 0.0, norm = 0.0;
    for (int i = 0; i < 3; ++i) {
        along += dp[i] * dc[i];
        norm += dc[i] * dc[i];
    }
    const double share = along / norm;
    double off = 0.0;
    for (int i = 0; i < 3; ++i) off += (dp[i] - share * dc[i]) * (dp[i] - share * dc[i]);
    return share >= 0.5 && std::sqrt(off) < 40.0;
}

// The plot's frame as the picture shows it: the outermost rows and columns that hold a dark line
// across more than half the picture.
struct Frame {
    int left = 0, right = 0, top = 0, bottom = 0;
};

Frame frameOf(const Image& image) {
    const auto longestDarkLine = [&image](int start, int step, int count) {
        int longest = 0, current = 0;
        for (int i = 0; i < count; ++i) {
            const int index = start + i * step;
            current = dark(image.pixels[static_cast<std::size_t>(index)]) ? current + 1 : 0;
            longest = std::max(longest, current);
        }
        return longest;
    };
    Frame frame{image.width, -1, image.height, -1};
    for (int row = 0; row < image.height; ++row) {
        if (longestDarkLine(row * image.width, 1, image.width) * 2 <= image.width) continue;
        frame.top = std::min(frame.top, row);
        frame.bottom = std::max(frame.bottom, row);
    }
    for (int column = 0; column < image.width; ++column) {
        if (longestDarkLine(column, image.width, image.height) * 2 <= image.height) continue;
        frame.left = std::min(frame.left, column);
        frame.right = std::max(frame.right, column);
    }
    return frame;
}

struct Spot {
    double x = 0.0, y = 0.0;  // in pixels, from the picture's top left corner
};

// Where the data lands between the frame's outer edges, the axes running from first to last tick.
struct Placement {
    Frame frame;
    std::vector<Tick> xTicks, yTicks;
    bool yLogarithmic = false;

    Spot at(double x, double y) const {
        const auto share = [](double v, double first, double last) { return (v - first) / (last - first); };
        const auto coordinate = [this](double v) { return yLogarithmic ? std::log10(v) : v; };
        const double across = share(x, xTicks.front().value, xTicks.back().value);
        const double up = share(coordinate(y), coordinate(yTicks.front().value), coordinate(yTicks.back().value));
        return {frame.left + across * (frame.right + 1 - frame.left),
                frame.bottom + 1 - up * (frame.bottom + 1 - frame.top)};
    }
};

double distanceToSegment(Spot p, Spot a, Spot b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    const double t = length2 == 0.0 ? 0.0 : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The data's lines in pixels: each run of points without a gap.
using PixelLine = std::vector<Spot>;

double distanceToLines(Spot p, const std::vector<PixelLine>& lines) {
    double nearest = Infinity;
    for (const PixelLine& line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            nearest = std::min(nearest, distanceToSegment(p, line[i], line[i + 1 < line.size() ? i + 1 : i]));
        }
    }
    return nearest;
}

Spot centreOf(int column, int row) { return {column + 0.5, row + 0.5}; }

// Whether a pixel within `radius` of the spot passes the test.
template <typename Test>
bool near(const Image& image, Spot spot, double radius, const Test& test) {
    for (int row = static_cast<int>(spot.y - radius); row <= static_cast<int>(spot.y + radius); ++row) {
        for (int column = static_cast<int>(spot.x - radius); column <= static_cast<int>(spot.x + radius); ++column) {
            if (row < 0 || row >= image.height || column < 0 || column >= image.width) continue;
            if (std::hypot(centreOf(column, row).x - spot.x, centreOf(column, row).y - spot.y) > radius) continue;
            if (test(image.at(column, row))) return true;
        }
    }
    return false;
}

// A marker on every point of the lines, and the line between neighbours.
template <typename Test>
void expectDrawnAlong(const Image& image, const std::vector<PixelLine>& lines, const Test& test,
                      const std::string& what) {
    for (const PixelLine& line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            EXPECT_TRUE(near(image, line[i], 1.5, test)) << what << ", point " << i;
            if (i + 1 == line.size()) continue;
            const Spot middle{(line[i].x + line[i + 1].x) / 2, (line[i].y + line[i + 1].y) / 2};
            EXPECT_TRUE(near(image, middle, 2.0, test)) << what << ", between points " << i << " and " << i + 1;
        }
    }
}

// Every pixel strictly inside the frame that passes the test lies within `tolerance` of the lines.
template <typename Test>
void expectOnlyNearLines(const Image& image, const Frame& frame, const std::vector<PixelLine>& lines, double tolerance,
                         const Test& test, const std::string& what) {
    int strays = 0;
    for (int row = frame.top + 1; row < frame.bottom; ++row) {
        for (int column = frame.left + 1; column < frame.right; ++column) {
            if (!test(image.at(column, row))) continue;
            if (distanceToLines(centreOf(column, row), lines) > tolerance) {
                if (strays++ < 5) ADD_FAILURE() << what << " at pixel " << column << ", " << row;
            }
        }
    }
    EXPECT_EQ(strays, 0) << what << ": pixels far from its data";
}

void expectBlankEdge(const Image& image) {
    for (int column = 0; column < image.width; ++column) {
        ASSERT_EQ(image.at(column, 0), White) << "top edge, column " << column;
        ASSERT_EQ(image.at(column, image.height - 1), White) << "bottom edge, column " << column;
    }
    for (int row = 0; row < image.height; ++row) {
        ASSERT_EQ(image.at(0, row), White) << "left edge, row " << row;
        ASSERT_EQ(image.at(image.width - 1, row), White) << "right edge, row " << row;
    }
}

// A line chart of two curves over 0 .. 10: the parabola x^2, and 100 - 10 x with no value at 5.
TEST(ChartRendering, EachCurveInItsColourWhereTheDataAndTheAxesSayAndNowhereElse) {
    Series rising{"rising", {}, {}};
    Series falling{"falling", {}, {}};
    for (int x = 0; x <= 10; ++x) {
        rising.x.push_back(x);
        rising.y.push_back(x * x);
        falling.x.push_back(x);
        falling.y.push_back(x == 5 ? NaN : 100.0 - 10.0 * x);
    }
    const Chart chart{"Operating characteristic", "P1", "CED", {rising, falling, {"none", {}, {}}}};
    const std::string svg = svgChart(chart);
    const Image image = rendered(svg);
    ASSERT_GT(image.width, 0);
    expectBlankEdge(image);

    const Placement place{frameOf(image), niceTicks(0.0, 10.0), niceTicks(0.0, 100.0)};
    ASSERT_GT(place.frame.right - place.frame.left, image.width / 2);
    ASSERT_GT(place.frame.bottom - place.frame.top, image.height / 2);

    // Each curve's colour is the one its marker at an inner point is filled with.
    const auto colourAt = [&](double x, double y) {
        const Spot spot = place.at(x, y);
        return image.at(static_cast<int>(spot.x), static_cast<int>(spot.y));
    };
    const Rgb risingColour = colourAt(3.0, 9.0);
    const Rgb fallingColour = colourAt(2.0, 80.0);
    EXPECT_TRUE(coloured(risingColour));
    EXPECT_TRUE(coloured(fallingColour));
    EXPECT_FALSE(shows(risingColour, fallingColour));

    const std::vector<PixelLine> risingLines = [&] {
        PixelLine line;
        for (int x = 0; x <= 10; ++x) line.push_back(place.at(x, x * x));
        return std::vector<PixelLine>{line};
    }();
    const std::vector<PixelLine> fallingLines = [&] {
        PixelLine before, after;
        for (int x = 0; x <= 4; ++x) before.push_back(place.at(x, 100.0 - 10.0 * x));
        for (int x = 6; x <= 10; ++x) after.push_back(place.at(x, 100.0 - 10.0 * x));
        return std::vector<PixelLine>{before, after};
    }();
    const auto showsRising = [&](Rgb pixel) { return shows(pixel, risingColour); };
    const auto showsFalling = [&](Rgb pixel) { return shows(pixel, fallingColour); };

    // Left of each legend entry, a piece of line in its curve's colour.
    struct LegendEntry {
        std::string name;
        Rgb colour, otherColour;
    };
    for (const LegendEntry& entry :
         {LegendEntry{"rising", risingColour, fallingColour}, LegendEntry{"falling", fallingColour, risingColour}}) {
        const TextStart start = whereTextStarts(svg, entry.name);
        ASSERT_TRUE(start.found) << entry.name;
        const Spot beside{start.x - 18.0, start.baseline - 4.0};
        EXPECT_GT(beside.x, place.frame.right) << entry.name;
        EXPECT_TRUE(near(image, beside, 6.0, [&](Rgb pixel) { return shows(pixel, entry.colour); })) << entry.name;
        EXPECT_FALSE(near(image, beside, 6.0, [&](Rgb pixel) { return shows(pixel, entry.otherColour); }))
            << entry.name;
    }
    expectDrawnAlong(image, risingLines, showsRising, "rising");
    expectDrawnAlong(image, fallingLines, showsFalling, "falling");
    // The line breaks where the value is missing; a spot far from both curves stays blank.
    EXPECT_FALSE(near(image, place.at(5.0, 50.0), 8.0, showsFalling));
    const Spot farAway = place.at(3.0, 50.0);
    EXPECT_EQ(image.at(static_cast<int>(farAway.x), static_cast<int>(farAway.y)), White);
    expectOnlyNearLines(image, place.frame, risingLines, 5.0, showsRising, "rising");
    expectOnlyNearLines(image, place.frame, fallingLines, 5.0, showsFalling, "falling");

    std::vector<std::string> texts{"Operating characteristic", "P1", "CED", "rising", "falling", "none"};
    for (const std::string& label : labelsOf(place.xTicks)) texts.push_back(label);
    for (const std::string& label : labelsOf(place.yTicks)) texts.push_back(label);
    expectTexts(svg, texts);
}

// A geometric distribution P(T = t) = 0.02 0.98^(t - 1) over t = 1 .. 400, with no mass at
// t = 150 .. 199: a straight line on the logarithmic axis, broken where the mass is 0.
TEST(ChartRendering, TheDistributionIsAStepLineOnPowersOfTenBrokenWhereTheMassIsZero) {
    std::vector<double> probabilities;
    for (int t = 1; t <= 400; ++t) probabilities.push_back(t >= 150 && t < 200 ? 0.0 : 0.02 * std::pow(0.98, t - 1));
    const std::string svg = svgDistributionChart({"Stopping time", "h+ = 5", probabilities});
    const Image image = rendered(svg);
    ASSERT_GT(image.width, 0);
    expectBlankEdge(image);

    const double smallest = probabilities.back();
    const Placement place{frameOf(image), niceTicks(1.0, 400.0), decadeTicks(smallest, probabilities.front()), true};
    std::vector<PixelLine> lines(1);
    for (int t = 1; t <= 400; ++t) {
        const double p = probabilities[static_cast<std::size_t>(t - 1)];
        if (p > 0.0) {
            lines.back().push_back(place.at(t, p));
        } else if (!lines.back().empty()) {
            lines.emplace_back();
        }
    }
    ASSERT_EQ(lines.size(), 2u);
    for (int t = 1; t <= 400; t += t < 10 ? 1 : 10) {
        const double p = probabilities[static_cast<std::size_t>(t - 1)];
        if (p > 0.0) {
            EXPECT_TRUE(near(image, place.at(t, p), 2.0, coloured)) << "t = " << t;
        }
    }
    for (int column = static_cast<int>(place.at(152.0, 1.0).x); column <= static_cast<int>(place.at(197.0, 1.0).x);
         ++column) {
        for (int row = place.frame.top + 1; row < place.frame.bottom; ++row) {
            ASSERT_FALSE(coloured(image.at(column, row)))
                << "mass drawn where it is 0, pixel " << column << ", " << row;
        }
    }
    expectOnlyNearLines(image, place.frame, lines, 3.0, coloured, "the distribution");

    std::vector<std::string> texts{"Stopping time", "t", "P(T = t)", "h+ = 5"};
    for (const std::string& label : labelsOf(place.xTicks)) texts.push_back(label);
    for (const std::string& label : labelsOf(place.yTicks)) texts.push_back(label);
    expectTexts(svg, texts);
}

TEST(ChartRendering, ALogarithmicAxisShowsFifteenDecadesBelowTheLargestValue) {
    const std::string svg = svgDistributionChart({"", "tail", {0.5, 0.25, 1e-300, 0.0}});
    expectTexts(svg, labelsOf(decadeTicks(0.5e-15, 0.5)));
    for (const std::string& text : textsOf(svg)) {
        if (text.rfind("1e-", 0) == 0) {
            EXPECT_GE(std::atoi(text.c_str() + 2), -16) << text;
        }
    }
}

TEST(ChartRendering, ATextThatIsNotUtf8GivesNoChart) {
    EXPECT_EQ(svgChart({"caf\xe9", "", "", {}}), "");
    EXPECT_EQ(svgChart({"", "", "", {{"\xff", {1}, {1}}}}), "");
    EXPECT_EQ(svgDistributionChart({"", "\xc3", {0.5}}), "");
}

// Data a chart must survive: the axes come from the points that are drawn, or run over 0 .. 1
// (0.1 .. 10 when logarithmic) without any.
struct DegenerateRow {
    std::string what;
    Chart chart;
    double xLow, xHigh, yLow, yHigh;
};

TEST(ChartRendering, AxesComeFromThePointsLeftInWhateverTheData) {
    const DegenerateRow rows[] = {
        {"one point", {"", "", "", {{"a", {3.0}, {370.0}}}}, 3.0, 3.0, 370.0, 370.0},
        {"every y equal", {"", "", "", {{"a", {0, 1, 2, 3, 4}, {0.5, 0.5, 0.5, 0.5, 0.5}}}}, 0.0, 4.0, 0.5, 0.5},
        {"values that are not finite",
         {"", "", "", {{"a", {1, 2, 3, 4, -Infinity}, {NaN, 2, Infinity, 4, 1}}}},
         2.0,
         4.0,
         2.0,
         4.0},
        {"lengths that differ", {"", "", "", {{"a", {1, 2, 3}, {10}}, {"b", {7}, {1, 2}}}}, 1.0, 7.0, 1.0, 10.0},
        {"nothing finite", {"", "", "", {{"a", {NaN, 1}, {2, NaN}}}}, 0.0, 1.0, 0.0, 1.0},
        {"no series", {"title only", "", "", {}}, 0.0, 1.0, 0.0, 1.0},
        {"an empty series", {"", "x", "y", {{"a", {}, {}}}}, 0.0, 1.0, 0.0, 1.0},
        {"no positive y on a logarithmic axis", {"", "", "", {{"a", {1, 2}, {0, -1}}}, true}, 0.0, 1.0, 1.0, 1.0},
        {"a logarithmic axis", {"", "", "", {{"a", {1, 2, 3}, {0.02, 0.0, 30.0}}}, true}, 1.0, 3.0, 0.02, 30.0},
    };
    for (const DegenerateRow& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string svg = svgChart(row.chart);
        ASSERT_EQ(svg.rfind("<?xml", 0), 0u);
        std::vector<std::string> texts = labelsOf(niceTicks(row.xLow, row.xHigh));
        for (const std::string& label :
             labelsOf(row.chart.yLogScale ? decadeTicks(row.yLow, row.yHigh) : niceTicks(row.yLow, row.yHigh))) {
            texts.push_back(label);
        }
        for (const Series& series : row.chart.series) texts.push_back(series.name);
        expectTexts(svg, texts);
    }
}

// What Cairo and fontconfig keep for later charts is freed once every test has drawn its own, so
// that the leak checker of the sanitizer build sees only what the charts themselves leave.
class FontCaches : public ::testing::Environment {
public:
    void TearDown() override { releaseFontCaches(); }
};
const ::testing::Environment* const Caches = ::testing::AddGlobalTestEnvironment(new FontCaches);

}  // namespace
}  // namespace pagebin::plot
