// No heap allocation on the report and sweep paths: once a screen has run,
// running it again allocates nothing. The global operator new and delete
// and the C allocator are replaced here by ones that count while a run is
// watched. (Built only without sanitizers, which own the allocator.)
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "app/menu.h"
#include "monitor/csv.h"
#include "monitor/page.h"
#include "tests/support/inproc.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* ptr);
}

namespace {

struct AllocationCount {
  bool watching = false;
  long calls = 0;
};

AllocationCount g_count;

void counted() {
  if (g_count.watching) ++g_count.calls;
}

void* new_or_throw(std::size_t size) {
  counted();
  if (void* p = __libc_malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* aligned_new_or_throw(std::size_t size, std::align_val_t alignment) {
  counted();
  if (void* p = __libc_memalign(static_cast<size_t>(alignment), size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

// ---- the C allocator ----------------------------------------------------------

extern "C" {

void* malloc(size_t size) noexcept {
  counted();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  counted();
  return __libc_calloc(count, size);
}

void* realloc(void* ptr, size_t size) noexcept {
  counted();
  return __libc_realloc(ptr, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
  counted();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  counted();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  counted();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void free(void* ptr) noexcept { __libc_free(ptr); }

}  // extern "C"

// ---- operator new and delete ----------------------------------------------------

void* operator new(std::size_t size) { return new_or_throw(size); }
void* operator new[](std::size_t size) { return new_or_throw(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return aligned_new_or_throw(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return aligned_new_or_throw(size, alignment); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  counted();
  return __libc_malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  counted();
  return __libc_malloc(size ? size : 1);
}

void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __libc_free(p); }

namespace zl::test {
namespace {

// Allocations made while `work` runs.
template <typename F>
long allocations_during(F work) {
  g_count.calls = 0;
  g_count.watching = true;
  work();
  g_count.watching = false;
  return g_count.calls;
}

TEST(AllocationCount, SeesTheCAllocatorAndOperatorNew) {
  // Called through volatile pointers, so that no call is folded away.
  void* (*volatile c_malloc)(size_t) = std::malloc;
  void (*volatile c_free)(void*) = std::free;
  void* (*volatile op_new)(std::size_t) = static_cast<void* (*)(std::size_t)>(&::operator new);
  void (*volatile op_delete)(void*) noexcept = static_cast<void (*)(void*) noexcept>(&::operator delete);
  const long n = allocations_during([&] {
    c_free(c_malloc(32));
    op_delete(op_new(32));
  });
  EXPECT_EQ(n, 2);
}

struct Screen {
  const char* name;
  const char* model;
  char key;           // its main menu item
  const char* input;  // what its value input reads
  const char* title;  // a line of its page
};

void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }

constexpr Screen kScreens[] = {
    {"Bq20zReport", "bq20z", '1', "", "Zellora bq20zXX"},
    {"Bq30z55Report", "bq30z55", '2', "", "Zellora bq30z55"},
    {"Bq40z50Report", "bq40z50", '3', "", "Zellora bq40z50"},
    {"Bq9000Report", "bq9000", '4', "", "Zellora bq9000"},
    {"WordSweep", "bq40z50", 'Z', "00\n", "Zellora Register Test"},
    {"WriteReadWordSweep", "bq40z50", 'Y', "00\n", "Zellora Register Test"},
    {"BlockSweep", "bq40z50", 'X', "00\n", "Zellora Register Test"},
    {"Block23Sweep", "bq40z50", 'B', "00\n", "Zellora Register Test"},
};

class SecondRun : public ::testing::TestWithParam<Screen> {
 protected:
  void TearDown() override { inproc_stop(); }
};

TEST_P(SecondRun, AllocatesNothing) {
  const Screen& s = GetParam();
  // The page is captured into room made beforehand, so that keeping it
  // allocates nothing either.
  std::string page;
  page.reserve(size_t{1} << 20);
  const size_t room = page.capacity();
  static Session session;  // made before counting: a session is set up at start-up
  ASSERT_TRUE(inproc_start(session, s.model, &page));

  // The first run, as the menu runs it: adapter discovery, the presence
  // check, the screen, the pause.
  inproc_input(s.input);
  dispatch(session, s.key);
  ASSERT_NE(page.find(s.title), std::string::npos) << page;

  page.clear();
  inproc_input(s.input);
  EXPECT_EQ(allocations_during([&] { dispatch(session, s.key); }), 0);
  EXPECT_NE(page.find(s.title), std::string::npos) << "the screen ran again";
  EXPECT_NE(page.find("Press any key to continue . . . "), std::string::npos);
  EXPECT_EQ(page.capacity(), room);
}

// A watch's sample: its reads, the running summary, its page and its CSV
// row allocate nothing (a watch runs for hours).
TEST(WatchSample, ReadSummaryPageAndRowAllocateNothing) {
  std::string page;
  page.reserve(size_t{1} << 20);
  static Session session;
  ASSERT_TRUE(inproc_start(session, "bq40z50-cycle", &page));
  Gauge g = session.gauge();
  static Summary summary;
  Sample before;
  Sample now;
  const PageView view{kBq40z50, "bq40z50", "LGC PK4S1P-35", false, 2000, 0, true};
  char row[kCsvLineSize];
  auto one_sample = [&] {
    before = now;
    now.elapsed_ms += 2000;
    read_sample(g, kBq40z50, now);
    summary_add(summary, now, kBq40z50);
    print_page(view, now, &before, summary, "2026-12-17T17:40:12.000Z", "", "Log cycle.csv, 2 rows", false);
    csv_row(row, sizeof row, now, kBq40z50, "2026-12-17T17:40:12.000Z", view.pack);
  };
  one_sample();
  ASSERT_NE(page.find(" Zellora watch  bq40z50"), std::string::npos) << page;
  page.clear();
  EXPECT_EQ(allocations_during(one_sample), 0);
  EXPECT_NE(page.find(" Voltage "), std::string::npos) << "the page was drawn again";
  EXPECT_EQ(now.error[0], '\0') << now.error;
  inproc_stop();
}

INSTANTIATE_TEST_SUITE_P(Screens, SecondRun, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<Screen>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace zl::test
