/*
 * Filters each series into runs of points that can be drawn, takes the axes from the range of
 * those points, and measures the texts to size the picture before any of it is drawn. That order
 * is fixed: tick labels decide the margins, and the surface needs its size when it is created.
 * Painter then puts down background, grid and labels, the series over them and the legend last,
 * all on one Cairo context whose font, colour and path carry over from call to call. The SVG text
 * collects in a string through a callback and is complete once the surface is finished. Both kinds
 * of chart take this path through render and differ in their data and their Drawing value.
 */
#include "plot/svg_chart.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#include "plot/ticks.h"

namespace pagebin::plot {
namespace {

// Sizes in points (one SVG user unit each).
constexpr double PlotWidth = 560.0;
// Width and height are whole numbers, so once layOut rounds plotLeft and plotTop up, all four plot
// edges are whole, as onPixel needs.
constexpr double PlotHeight = 360.0;
constexpr double Pad = 12.0;  // between the drawing and the edge of the picture
constexpr double Gap = 6.0;   // between neighbouring pieces of the drawing
constexpr double TickLength = 5.0;
constexpr double TextSize = 11.0;
constexpr double TitleSize = 14.0;
constexpr double LineWidth = 1.5;
constexpr double MarkerRadius = 3.0;
constexpr double LegendLineLength = 24.0;
constexpr double LogDecadesShown = 15.0;
constexpr const char* FontFamily = "sans-serif";

struct Colour {
    double red, green, blue;
};

// Okabe and Ito's colours, which most kinds of colour blindness still tell apart.
constexpr std::array<Colour, 6> SeriesColours{{{0.0, 0.447, 0.698},
                                               {0.835, 0.369, 0.0},
                                               {0.0, 0.620, 0.451},
                                               {0.800, 0.475, 0.655},
                                               {0.902, 0.624, 0.0},
                                               {0.337, 0.706, 0.914}}};
constexpr Colour Ink{0.0, 0.0, 0.0};
constexpr Colour Grid{0.88, 0.88, 0.88};
constexpr Colour Paper{1.0, 1.0, 1.0};

// Chooses how series joins the points and whether series and legend add markers.
enum class Drawing {
    LinesAndMarkers,
    Steps,  // x are whole numbers; each y is held from x - 1/2 to x + 1/2
};

// In data units; Painter converts to picture units while drawing.
struct Point {
    double x, y;
};

// The points of a series that are drawn, split where one is left out.
using Run = std::vector<Point>;

// A new run is opened only after a non-empty one, so several omitted points in a row make one
// break. On a logarithmic axis y = 0.5, 0, 0, 0.2 gives two runs of one point each. Without any
// usable point the result is empty.
std::vector<Run> runsOf(const Series& series, bool yLogScale) {
    std::vector<Run> runs(1);
    const std::size_t count = std::min(series.x.size(), series.y.size());
    for (std::size_t i = 0; i < count; ++i) {
        const double x = series.x[i];
        const double y = series.y[i];
        if (std::isfinite(x) && std::isfinite(y) && (!yLogScale || y > 0.0)) {
            runs.back().push_back({x, y});
        } else if (!runs.back().empty()) {
            runs.emplace_back();
        }
    }
    if (runs.back().empty()) runs.pop_back();
    return runs;
}

// Needs at least two ticks of different value before share is called, since share divides by the
// distance between the first and the last.
struct Axis {
    std::vector<Tick> ticks;
    bool logarithmic = false;

    // Where the value lies between the first tick (0) and the last (1).
    double share(double value) const {
        // On a logarithmic axis the share is taken between exponents: with ticks from 0.001 to 1,
        // the value 0.1 gives (-1 + 3) / (0 + 3) = 2/3. The result is not clamped, so a value
        // below the first tick gives a negative share.
        const auto coordinate = [this](double v) { return logarithmic ? std::log10(v) : v; };
        const double first = coordinate(ticks.front().value);
        return (coordinate(value) - first) / (coordinate(ticks.back().value) - first);
    }
};

Axis linearAxis(double low, double high) { return {niceTicks(low, high), false}; }

// Raises the low end to 15 decades below the high one: 1e-40 to 0.1 becomes 1e-16 to 0.1 before
// the ticks are chosen. Both ends must be positive.
Axis logarithmicAxis(double low, double high) {
    return {decadeTicks(std::max(low, high * std::pow(10.0, -LogDecadesShown)), high), true};
}

// Starts inverted, so the first add sets both ends and a range that was never added to reports
// itself empty.
struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    bool empty() const { return low > high; }
    void add(double value) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
};

// Cairo objects are reference counted, and a context keeps a reference to its surface; each
// deleter gives up the one reference its pointer owns.
struct ContextDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Cairo calls this with each piece of output; closure is the string that receives it and must live
// as long as the surface can write. Running out of memory becomes a status, because an exception
// must not pass through Cairo's C code.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

// The font stays set on the context, and the measuring and text functions below use whichever was
// set last, so choose it before calling them.
void useFont(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, FontFamily, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

void useColour(cairo_t* cr, const Colour& colour) { cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue); }

// The distance the pen moves, not the width of the ink, so it counts blanks at the ends of the
// text too.
double advance(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

cairo_font_extents_t fontExtents(cairo_t* cr) {
    cairo_font_extents_t extents;
    cairo_font_extents(cr, &extents);
    return extents;
}

double lineHeight(cairo_t* cr) {
    const cairo_font_extents_t extents = fontExtents(cr);
    return extents.ascent + extents.descent;
}

// y is the baseline, so a caller that knows the top of the line adds the font's ascent first.
void showText(cairo_t* cr, const std::string& text, double x, double baseline) {
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, text.c_str());
}

// Keeps a piece of text of this length that wants to be centred at `centre` within [0, extent].
double startWithin(double centre, double length, double extent) {
    // A text of 100 centred at 30 would start at -20 and is moved to 12. If the text is longer
    // than the room, the inner max keeps the upper bound from falling below Pad, which std::clamp
    // requires, and the text starts at Pad.
    return std::clamp(centre - length / 2, Pad, std::max(Pad, extent - Pad - length));
}

// The picture's size and where the plot area lies in it, measured from every text so that nothing
// is cut off.
struct Layout {
    double width = 0.0;
    double height = 0.0;
    double plotLeft = 0.0;
    double plotTop = 0.0;
    // Height of one legend entry, shared by layOut, which reserves the room, and legend, which
    // fills it.
    double legendRow = 0.0;

    // The plot area has a fixed size; longer texts and more series enlarge the picture around it.
    double plotRight() const { return plotLeft + PlotWidth; }
    double plotBottom() const { return plotTop + PlotHeight; }
};

// Measures with the same fonts that Painter draws with. Everything in TextSize is measured before
// the switch to the title font; a measurement moved below that switch would come out too large.
// The sums here mirror the offsets in axes and legend, so change them together.
Layout layOut(cairo_t* cr, const Chart& chart, const Axis& x, const Axis& y) {
    useFont(cr, TextSize, false);
    const double textHeight = lineHeight(cr);
    double widestYTick = 0.0;
    for (const Tick& tick : y.ticks) widestYTick = std::max(widestYTick, advance(cr, tick.label));
    double widestName = 0.0;
    for (const Series& series : chart.series) widestName = std::max(widestName, advance(cr, series.name));
    // The first and last x labels are centred on ticks at the plot's corners, so half of each
    // sticks out sideways.
    const double firstXTickHalf = advance(cr, x.ticks.front().label) / 2;
    const double lastXTickHalf = advance(cr, x.ticks.back().label) / 2;
    const double xLabelWidth = advance(cr, chart.xLabel);
    const double yLabelWidth = advance(cr, chart.yLabel);
    useFont(cr, TitleSize, true);
    const double titleBlock = chart.title.empty() ? 0.0 : lineHeight(cr) + Gap;
    const double titleWidth = advance(cr, chart.title);

    Layout layout;
    layout.legendRow = textHeight + Gap / 2;
    // Half a text line is kept free above the plot because the label of the top y tick is centred
    // on the plot's upper edge.
    layout.plotTop = std::ceil(Pad + titleBlock + textHeight / 2);
    const double yLabelBlock = chart.yLabel.empty() ? 0.0 : textHeight + Gap;
    // With no y label and a widest tick label of 20 this is 12 + 20 + 6 + 5 = 43, unless half of
    // the first x label needs more.
    layout.plotLeft = std::ceil(std::max(Pad + yLabelBlock + widestYTick + Gap + TickLength, Pad + firstXTickHalf));
    const double legendWidth = chart.series.empty() ? 0.0 : 2 * Gap + LegendLineLength + Gap + widestName;
    const double right = std::max(lastXTickHalf, legendWidth) + Pad;
    const double xLabelBlock = chart.xLabel.empty() ? 0.0 : Gap + textHeight;
    const double bottom = TickLength + Gap + textHeight + xLabelBlock + Pad;
    const double legendHeight = static_cast<double>(chart.series.size()) * layout.legendRow;
    // A title or x label wider than the drawing widens the picture; in the same way a long y label
    // or a legend taller than the plot makes it higher.
    layout.width = std::ceil(std::max({layout.plotRight() + right, titleWidth + 2 * Pad, xLabelWidth + 2 * Pad}));
    layout.height =
        std::ceil(std::max(layout.plotTop + std::max(PlotHeight, legendHeight) + bottom, yLabelWidth + 2 * Pad));
    return layout;
}

// The middle of the pixel row or column that holds `position`, kept within [low, high].
double onPixel(double position, double low, double high) {
    // A line one unit wide stays sharp when centred on a half. The clamp keeps lines at the far
    // edge inside: for a plot from 43 to 603, position 603 gives 602.5, which is also where the
    // frame's right side runs.
    return std::clamp(std::floor(position) + 0.5, low + 0.5, high - 0.5);
}

// Borrows the context and keeps references to the layout and both axes, so all of them must
// outlive it. Call axes first, since it paints over the whole picture.
class Painter {
public:
    Painter(cairo_t* cr, const Layout& layout, const Axis& x, const Axis& y) : cr(cr), layout(layout), x(x), y(y) {}

    double atX(double value) const { return layout.plotLeft + x.share(value) * PlotWidth; }
    // Subtracts because Cairo's y grows downwards: share 0 is the bottom edge, share 1 the top.
    double atY(double value) const { return layout.plotBottom() - y.share(value) * PlotHeight; }

    void axes(const Chart& chart) const {
        useColour(cr, Paper);
        cairo_paint(cr);
        cairo_set_line_width(cr, 1.0);
        useColour(cr, Grid);
        for (const Tick& tick : x.ticks) {
            const double at = onPixel(atX(tick.value), layout.plotLeft, layout.plotRight());
            cairo_move_to(cr, at, layout.plotTop);
            cairo_line_to(cr, at, layout.plotBottom());
        }
        for (const Tick& tick : y.ticks) {
            const double at = onPixel(atY(tick.value), layout.plotTop, layout.plotBottom());
            cairo_move_to(cr, layout.plotLeft, at);
            cairo_line_to(cr, layout.plotRight(), at);
        }
        // One stroke draws all grid lines in the colour set at this moment and clears the path, so
        // the frame and tick marks below start a new one in Ink.
        cairo_stroke(cr);

        useColour(cr, Ink);
        // Inset by half a unit on each side, so the frame lies on the same pixels as grid lines at
        // the plot's edges.
        cairo_rectangle(cr, layout.plotLeft + 0.5, layout.plotTop + 0.5, PlotWidth - 1, PlotHeight - 1);
        for (const Tick& tick : x.ticks) {
            const double at = onPixel(atX(tick.value), layout.plotLeft, layout.plotRight());
            cairo_move_to(cr, at, layout.plotBottom());
            cairo_line_to(cr, at, layout.plotBottom() + TickLength);
        }
        for (const Tick& tick : y.ticks) {
            const double at = onPixel(atY(tick.value), layout.plotTop, layout.plotBottom());
            cairo_move_to(cr, layout.plotLeft - TickLength, at);
            cairo_line_to(cr, layout.plotLeft, at);
        }
        cairo_stroke(cr);

        useFont(cr, TextSize, false);
        const cairo_font_extents_t font = fontExtents(cr);
        for (const Tick& tick : x.ticks) {
            const double at = onPixel(atX(tick.value), layout.plotLeft, layout.plotRight());
            showText(cr, tick.label, at - advance(cr, tick.label) / 2,
                     layout.plotBottom() + TickLength + Gap + font.ascent);
        }
        for (const Tick& tick : y.ticks) {
            const double at = onPixel(atY(tick.value), layout.plotTop, layout.plotBottom());
            // Centres the text on the tick: with ascent 10 and descent 2 the baseline lies 4 below
            // it, and the text reaches from 6 above to 6 below.
            showText(cr, tick.label, layout.plotLeft - TickLength - Gap - advance(cr, tick.label),
                     at + (font.ascent - font.descent) / 2);
        }

        const double plotCentre = layout.plotLeft + PlotWidth / 2;
        if (!chart.xLabel.empty()) {
            const double width = advance(cr, chart.xLabel);
            showText(cr, chart.xLabel, startWithin(plotCentre, width, layout.width),
                     layout.plotBottom() + TickLength + Gap + font.ascent + font.descent + Gap + font.ascent);
        }
        if (!chart.yLabel.empty()) {
            const double width = advance(cr, chart.yLabel);
            const double start = startWithin(layout.plotTop + PlotHeight / 2, width, layout.height);
            cairo_save(cr);
            // After the quarter turn the text runs upwards, so its origin is the lower end, start
            // + width, and its ascent points left, towards the edge of the picture. The restore
            // undoes both the shift and the turn.
            cairo_translate(cr, Pad + font.ascent, start + width);
            cairo_rotate(cr, -std::numbers::pi / 2);
            showText(cr, chart.yLabel, 0.0, 0.0);
            cairo_restore(cr);
        }
        if (!chart.title.empty()) {
            useFont(cr, TitleSize, true);
            const double width = advance(cr, chart.title);
            showText(cr, chart.title, startWithin(plotCentre, width, layout.width), Pad + fontExtents(cr).ascent);
        }
    }

    // Draws the lines of all runs clipped to the plot area, then the markers without the clip, so
    // that a marker on the edge stays whole.
    void series(const std::vector<Run>& runs, const Colour& colour, Drawing drawing) const {
        useColour(cr, colour);
        cairo_save(cr);
        cairo_rectangle(cr, layout.plotLeft, layout.plotTop, PlotWidth, PlotHeight);
        cairo_clip(cr);
        cairo_set_line_width(cr, LineWidth);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        for (const Run& run : runs) {
            for (const Point& point : run) {
                if (drawing == Drawing::Steps) {
                    // Two ends per point make the stairs: for (1, 0.5) and (2, 0.25) the line runs
                    // level from 0.5 to 1.5, drops at 1.5 and runs on to 2.5.
                    cairo_line_to(cr, atX(point.x - 0.5), atY(point.y));  // a first line_to moves there
                    cairo_line_to(cr, atX(point.x + 0.5), atY(point.y));
                } else {
                    cairo_line_to(cr, atX(point.x), atY(point.y));
                }
            }
            // Drops the current point, so the next run's first line_to starts afresh and the gap
            // stays open. A run of a single point draws no line in LinesAndMarkers and shows only
            // by its marker.
            cairo_new_sub_path(cr);
        }
        cairo_stroke(cr);
        cairo_restore(cr);
        if (drawing != Drawing::LinesAndMarkers) return;
        for (const Run& run : runs) {
            for (const Point& point : run) {
                const double at = atY(point.y);
                // Without the clip, such a marker would land among the tick labels or beneath
                // them.
                if (at > layout.plotBottom() + MarkerRadius) continue;  // below a logarithmic axis
                marker(atX(point.x), at);
            }
        }
    }

    void legend(const std::vector<Series>& series, Drawing drawing) const {
        useFont(cr, TextSize, false);
        const cairo_font_extents_t font = fontExtents(cr);
        const double start = layout.plotRight() + 2 * Gap;
        for (std::size_t i = 0; i < series.size(); ++i) {
            const double middle = layout.plotTop + (static_cast<double>(i) + 0.5) * layout.legendRow;
            // Must pick the colour by the same index rule as render, or the entries would not
            // match their lines.
            useColour(cr, SeriesColours[i % SeriesColours.size()]);
            cairo_set_line_width(cr, LineWidth);
            cairo_move_to(cr, start, middle);
            cairo_line_to(cr, start + LegendLineLength, middle);
            cairo_stroke(cr);
            if (drawing == Drawing::LinesAndMarkers) marker(start + LegendLineLength / 2, middle);
            useColour(cr, Ink);
            showText(cr, series[i].name, start + LegendLineLength + Gap, middle + (font.ascent - font.descent) / 2);
        }
    }

private:
    // Filled in the current colour. The new sub-path keeps the arc from being joined by a line to
    // an earlier current point.
    void marker(double atX, double atY) const {
        cairo_new_sub_path(cr);
        cairo_arc(cr, atX, atY, MarkerRadius, 0.0, 2 * std::numbers::pi);
        cairo_fill(cr);
    }

    cairo_t* cr;
    const Layout& layout;
    const Axis& x;
    const Axis& y;
};

// Returns an empty string if Cairo reports an error on the context or on the surface.
std::string render(const Chart& chart, Drawing drawing) {
    std::vector<std::vector<Run>> lines;
    Range xRange;
    Range yRange;
    for (const Series& series : chart.series) {
        // Added even when it holds no runs, so that the index in lines stays the index of the
        // series and of its colour.
        lines.push_back(runsOf(series, chart.yLogScale));
        for (const Run& run : lines.back()) {
            for (const Point& point : run) {
                xRange.add(point.x);
                yRange.add(point.y);
            }
        }
    }
    const Axis x = xRange.empty() ? linearAxis(0.0, 1.0) : linearAxis(xRange.low, xRange.high);
    Axis y;
    if (chart.yLogScale) {
        y = yRange.empty() ? logarithmicAxis(1.0, 1.0) : logarithmicAxis(yRange.low, yRange.high);
    } else {
        y = yRange.empty() ? linearAxis(0.0, 1.0) : linearAxis(yRange.low, yRange.high);
    }

    Layout layout;
    {
        // A surface without a write function discards its output; it serves only to measure texts,
        // and its size of 1 by 1 does not limit them.
        const Surface scratch(cairo_svg_surface_create_for_stream(nullptr, nullptr, 1.0, 1.0));
        const Context measure(cairo_create(scratch.get()));
        layout = layOut(measure.get(), chart, x, y);
    }

    std::string svg;
    // svg is declared before the surface and so is destroyed after it; the callback writes through
    // this pointer.
    const Surface surface(cairo_svg_surface_create_for_stream(appendToString, &svg, layout.width, layout.height));
    bool drawn = false;
    {
        const Context cr(cairo_create(surface.get()));
        const Painter painter(cr.get(), layout, x, y);
        painter.axes(chart);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            painter.series(lines[i], SeriesColours[i % SeriesColours.size()], drawing);
        }
        painter.legend(chart.series, drawing);
        // A Cairo context keeps its first error and ignores later drawing, so one check after all
        // the calls is enough. It is read here because the context ends with this block.
        drawn = cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;
    }
    // Writes out what is still pending, so svg must not be used before this, and a failed write
    // shows in the surface's status afterwards. Leaving it to the destructor would be too late, as
    // the result is made first.
    cairo_surface_finish(surface.get());
    if (!drawn || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
    return svg;
}

}  // namespace

std::string svgChart(const Chart& chart) { return render(chart, Drawing::LinesAndMarkers); }

std::string svgDistributionChart(const DistributionChart& distribution) {
    Series series{distribution.name, {}, distribution.probabilities};
    // Counts t from 1, so that x[t - 1] pairs with probabilities[t - 1] and both vectors have the
    // same length.
    for (std::size_t t = 1; t <= distribution.probabilities.size(); ++t) series.x.push_back(static_cast<double>(t));
    return render({distribution.title, "t", "P(T = t)", {series}, true}, Drawing::Steps);
}

void releaseFontCaches() {
    // Cairo's cached fonts hold fontconfig objects, so they have to go before fontconfig itself is
    // shut down.
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace pagebin::plot
