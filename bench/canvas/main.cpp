// bench_canvas: draws each scene with our canvas and with cairo in one run, then prints both
// times and their ratio. "--dump=DIR" also writes every scene from both renderers as PNG for
// a visual comparison. Other flags go to Google Benchmark.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "gfx/brand.h"
#include "gfx/png.h"
#include "scenes.h"

namespace {

using namespace veltrin;

// Runs every scene once through the veltrin canvas and once through cairo under Google Benchmark,
// then prints a table of both times and their ratio. Each Scene holds a name, a pixel size and one
// drawing callback per renderer, and scenes() builds four of them: the hero at two sizes, one
// server row and the flag grid. main handles "--dump=" flags at once, while it scans the
// arguments, so the PNGs are written before any timing starts. It registers "<name>/veltrin" and
// "<name>/cairo" for each scene. RatioReporter records times under those same names, and the final
// table looks them up by name, so the suffixes must stay identical.
struct Scene {
  std::string name;
  int w, h;
  std::function<void(gfx::Canvas&)> ours;
  std::function<void(cairo_t*)> cairo;
};

// The shield as a cairo surface (premultiplied ARGB in native byte order).
cairo_surface_t* shieldSurface() {
  // Built once, on the first call, and never destroyed. Every hero frame drawn by cairo reuses
  // this one surface, so the pixel conversion stays out of the timed loop.
  static cairo_surface_t* s = [] {
    const gfx::NRGBAImage& img = gfx::imgShield();
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.Width, img.Height);
    // Cairo requires a flush before its pixel data is touched directly and mark_dirty after the
    // writes.
    cairo_surface_flush(surf);
    unsigned char* data = cairo_image_surface_get_data(surf);
    int stride = cairo_image_surface_get_stride(surf);
    for (int y = 0; y < img.Height; ++y) {
      // Rows are stride bytes apart, which can be more than Width * 4. A native-endian uint32 puts
      // alpha in the top byte, which is what ARGB32 expects.
      auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
      for (int x = 0; x < img.Width; ++x) {
        gfx::NRGBA c = img.Get(x, y);
        // Premultiplies with rounding. For example, v = 200 and a = 128 give (25600 + 127) / 255 =
        // 100.
        auto pm = [&](int v) { return static_cast<std::uint32_t>((v * c.a + 127) / 255); };
        row[x] = std::uint32_t{c.a} << 24 | pm(c.r) << 16 | pm(c.g) << 8 | pm(c.b);
      }
    }
    cairo_surface_mark_dirty(surf);
    return surf;
  }();
  return s;
}

std::vector<Scene> scenes() {
  std::vector<Scene> out;
  for (int s : {1, 2}) {
    // s = 1 gives 440 × 312 and s = 2 gives 880 × 624, and the scene names carry these sizes.
    int w = 440 * s, h = 312 * s;
    out.push_back({"hero " + std::to_string(w) + "x" + std::to_string(h), w, h,
                   [s](gfx::Canvas& c) { bench::heroVeltrin(c, s, 0.3); },
                   [w, h, s](cairo_t* cr) { bench::heroCairo(cr, w, h, s, 0.3, shieldSurface()); }});
  }
  out.push_back({"server row 440x54", 440, 54, [](gfx::Canvas& c) { bench::rowVeltrin(c, 1); },
                 [](cairo_t* cr) { bench::rowCairo(cr, 440, 1); }});
  // The grid size comes from the header constants: 7 × 26 by 4 × 19, which is 182 × 76.
  out.push_back({"28 flags 22x15", bench::kFlagGridW, bench::kFlagGridH, [](gfx::Canvas& c) { bench::flagsVeltrin(c); },
                 [](cairo_t* cr) { bench::flagsCairo(cr); }});
  return out;
}

// A fresh canvas or surface per frame, as a widget layer is drawn.
void runOurs(benchmark::State& st, const Scene& sc) {
  // The canvas is created inside the loop, so allocation is part of the measured time, just as
  // runCairo creates and destroys a surface on every iteration.
  for (auto _ : st) {
    gfx::Canvas c = gfx::New(sc.w, sc.h);
    sc.ours(c);
    // Marks the pixels as used, so the drawing cannot be dropped as dead work.
    benchmark::DoNotOptimize(c.Img.Pix.data());
  }
}

void runCairo(benchmark::State& st, const Scene& sc) {
  for (auto _ : st) {
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sc.w, sc.h);
    cairo_t* cr = cairo_create(surf);
    sc.cairo(cr);
    // Flushes so that any pending cairo drawing finishes inside the timed iteration.
    cairo_surface_flush(surf);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surf));
    cairo_destroy(cr);
    cairo_surface_destroy(surf);
  }
}

// Keeps the console output and remembers each run's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  // Nanoseconds per iteration, keyed by the registered benchmark name.
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Aggregate rows, such as means over repetitions, and failed runs are skipped. A later run
      // with the same name overwrites the earlier value.
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        // The adjusted CPU time is in the benchmark's own unit, microseconds here. Dividing by the
        // unit multiplier gives seconds, and multiplying by 1e9 gives nanoseconds: 250 µs becomes
        // 250 / 1e6 * 1e9 = 250000 ns.
        ns[r.benchmark_name()] = r.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
      }
    }
    // Forwards the runs so the usual console table is still printed.
    ConsoleReporter::ReportRuns(runs);
  }
};

void dump(const std::filesystem::path& dir, const std::vector<Scene>& all) {
  std::filesystem::create_directories(dir);
  for (const Scene& sc : all) {
    std::string base;
    // Turns spaces into underscores, so "server row 440x54" becomes "server_row_440x54".
    for (char ch : sc.name) base += ch == ' ' ? '_' : ch;
    gfx::Canvas c = gfx::New(sc.w, sc.h);
    sc.ours(c);
    auto png = gfx::EncodePNG(gfx::ToNRGBA(c.Img));
    // If encoding fails, only the veltrin PNG is skipped; the cairo PNG is still written.
    if (png.ok()) {
      base::WriteFileAtomic(dir / (base + "_veltrin.png"),
                            std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    }
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sc.w, sc.h);
    cairo_t* cr = cairo_create(surf);
    sc.cairo(cr);
    cairo_surface_write_to_png(surf, (dir / (base + "_cairo.png")).c_str());
    cairo_destroy(cr);
    cairo_surface_destroy(surf);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Scene> all = scenes();
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // rfind with position 0 tests for the prefix, and 7 is the length of "--dump=". Each such flag
    // writes its directory immediately.
    if (a.rfind("--dump=", 0) == 0) {
      dump(a.substr(7), all);
    } else {
      args.push_back(argv[i]);
    }
  }
  // argv[0] is kept in args. Initialize may remove the flags it understands from the count.
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  for (const Scene& sc : all) {
    benchmark::RegisterBenchmark((sc.name + "/veltrin").c_str(), runOurs, sc)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((sc.name + "/cairo").c_str(), runCairo, sc)->Unit(benchmark::kMicrosecond);
  }
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\n%-22s %12s %12s %8s\n", "scene", "veltrin us", "cairo us", "ratio");
  for (const Scene& sc : all) {
    auto o = rep.ns.find(sc.name + "/veltrin"), c = rep.ns.find(sc.name + "/cairo");
    // Skips a scene when either of its runs is missing, for example because a filter excluded it
    // or it failed.
    if (o == rep.ns.end() || c == rep.ns.end()) continue;
    // Divides by 1e3 to turn nanoseconds into microseconds. A ratio above 1 means veltrin was
    // slower than cairo for that scene.
    std::printf("%-22s %12.1f %12.1f %8.2f\n", sc.name.c_str(), o->second / 1e3, c->second / 1e3,
                o->second / c->second);
  }
  benchmark::Shutdown();
  return 0;
}
