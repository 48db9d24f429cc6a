// The window's start against two Qt Widgets programs built here with the same flags, each timed
// from exec to the first frame it paints on Xvfb: one that shows a QLabel of Japanese text in
// the program's interface font (what any such window must do: load the face, lay out the text,
// paint), and one that shows an empty QWidget. The runs alternate, after one warm-up of each.
#include "BenchContext.h"
#include "BenchParts.h"
#include "Timing.h"
#include "WindowStart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#if defined(KUMONERI_BENCH_PROGRAM) && defined(KUMONERI_BENCH_LABEL_QT) &&                         \
    defined(KUMONERI_BENCH_MINIMAL_QT)

namespace {

struct StartRuns
{
    std::vector<double> painted, mapped, kib;

    void add(const WindowStartFigure& figure)
    {
        painted.push_back(figure.paintedSeconds);
        mapped.push_back(figure.mappedSeconds);
        kib.push_back(static_cast<double>(figure.rssKib));
    }
};

} // namespace

void measureStart(BenchContext& bench)
{
    progress("start of the window vs Qt Widgets programs with a label and an empty window, on "
             "Xvfb");
    const VirtualDisplay display;
    if (!display.isValid()) {
        bench.report.skip("start_vs_label_qt skipped: " + display.why() +
                          " (offscreen windows are never painted on a screen, so there is "
                          "nothing to time)");
        return;
    }
    char pattern[] = "/tmp/kumoneri-bench-start-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error(std::string("cannot create a folder in /tmp: ") +
                                 std::strerror(errno));
    const std::string workingDir = pattern; // the program writes its settings file here
    StartRuns label, minimal, ours;
    const std::pair<const char*, StartRuns*> programs[] = {{KUMONERI_BENCH_LABEL_QT, &label},
                                                           {KUMONERI_BENCH_MINIMAL_QT, &minimal},
                                                           {KUMONERI_BENCH_PROGRAM, &ours}};
    try {
        for (const auto& [program, runs] : programs) // warm-up pass
            display.timeFirstWindow(program, workingDir);
        for (int r = 0; r < bench.options.repeat; ++r) {
            for (const auto& [program, runs] : programs)
                runs->add(display.timeFirstWindow(program, workingDir));
        }
    } catch (...) {
        removeTree(workingDir);
        throw;
    }
    removeTree(workingDir);
    std::printf("\nruns of the start to the first painted frame (Xvfb):\n");
    printRuns("Qt Widgets program with one Japanese label", label.painted);
    printRuns("minimal Qt Widgets program (an empty window)", minimal.painted);
    printRuns("kumoneri", ours.painted);
    std::printf("runs of the start to the first mapped window, for comparison:\n");
    printRuns("Qt Widgets program with one Japanese label", label.mapped);
    printRuns("minimal Qt Widgets program (an empty window)", minimal.mapped);
    printRuns("kumoneri", ours.mapped);
    printRuns("Qt Widgets program with one Japanese label, VmRSS", label.kib, 1, "KiB");
    printRuns("minimal Qt Widgets program, VmRSS", minimal.kib, 1, "KiB");
    printRuns("kumoneri, VmRSS", ours.kib, 1, "KiB");
    bench.report.figures.push_back({"start_vs_label_qt",
                                    "exec to first painted frame / Qt with a Japanese label",
                                    median(ours.painted), median(label.painted), "s", "<= 1.2"});
    bench.report.figures.push_back({"start_vs_minimal_qt",
                                    "exec to first painted frame / empty Qt window",
                                    median(ours.painted), median(minimal.painted), "s", "<= 1.5"});
    bench.report.figures.push_back({"start_rss_vs_minimal_qt", "resident memory then / empty Qt",
                                    median(ours.kib), median(minimal.kib), "KiB", "<= 1.5"});
}

#else

void measureStart(BenchContext& bench)
{
    bench.report.skip("start_vs_label_qt skipped: built without the window program or the X "
                      "libraries (xcb, xcb-damage)");
}

#endif
