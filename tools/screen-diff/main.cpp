// screen-diff BEFORE AFTER [--out DIFFDIR]: compares the screenshots of two folders by name and
// prints one line for each image that is not the same, then a summary. With --out, a sheet of
// before, after and the changed pixels (magenta) is written for every image that differs.
// Exit status: 0 all the same, 1 some differ or are in one folder only, 2 an error.
#include <cstdio>
#include <string>

#include "compare.h"

int main(int argc, char** argv) {
  using namespace veltrin::screendiff;
  std::string before, after, out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (before.empty()) {
      before = a;
    } else if (after.empty()) {
      after = a;
    } else {
      before.clear();
      break;
    }
  }
  if (before.empty() || after.empty()) {
    std::fprintf(stderr, "usage: screen-diff BEFORE AFTER [--out DIFFDIR]\n");
    return 2;
  }
  auto entries = CompareFolders(before, after, out);
  if (!entries) {
    std::fprintf(stderr, "screen-diff: %s\n", entries.error().Text().c_str());
    return 2;
  }
  int same = 0, differ = 0, lone = 0, broken = 0;
  for (const Entry& e : *entries) {
    switch (e.verdict) {
      case Verdict::Same:
        ++same;
        break;
      case Verdict::Differs:
        ++differ;
        if (e.diff.sizeDiffers) {
          std::printf("differs  %s: another size\n", e.name.c_str());
        } else {
          std::printf("differs  %s: %ld pixels in %d,%d %dx%d\n", e.name.c_str(), e.diff.changed, e.diff.box.x0,
                      e.diff.box.y0, e.diff.box.Dx(), e.diff.box.Dy());
        }
        break;
      case Verdict::OnlyBefore:
        ++lone;
        std::printf("only in %s: %s\n", before.c_str(), e.name.c_str());
        break;
      case Verdict::OnlyAfter:
        ++lone;
        std::printf("only in %s: %s\n", after.c_str(), e.name.c_str());
        break;
      case Verdict::Unreadable:
        ++broken;
        std::printf("unreadable %s: %s\n", e.name.c_str(), e.error.c_str());
        break;
    }
  }
  std::printf("%d the same, %d differ, %d in one folder only, %d unreadable\n", same, differ, lone, broken);
  if (broken > 0) return 2;
  return differ + lone > 0 ? 1 : 0;
}
