// How a generated token's rows are shared out among the threads: every row
// of every matrix goes to exactly one thread, in runs that never cross from
// one matrix into the next and that start on a whole line of outputs, and
// rows are still all taken when some threads never show up.
#include "engine/model/row_stripes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace velto::engine_server {
namespace {

struct StripesCase {
  std::string name;
  std::vector<int64_t> rows;  // per matrix
  int stripes;
  int present;  // threads that take rows, each with its own stripe
  bool stranger;  // one more thread with no stripe of its own
};

TEST(RowStripes, EveryRowGoesToOneThreadInRunsWithinOneMatrix) {
  const StripesCase cases[] = {
      {"queries, keys and values", {2048, 512, 512}, 4, 4, false},
      {"gate and up, eight threads", {8192, 8192}, 8, 8, false},
      {"rows not a multiple of 16", {100, 7, 33}, 3, 3, false},
      {"fewer units than stripes", {20}, 8, 8, false},
      {"half the threads never come", {2048, 2048}, 8, 4, false},
      {"only a thread without a stripe", {1000}, 4, 0, true},
      {"owners and a stranger", {4096, 256}, 15, 15, true},
  };
  for (const StripesCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 50; ++round) {
      RowStripes stripes;
      stripes.reset(c.rows, c.stripes);
      int threads = c.present + (c.stranger ? 1 : 0);
      std::vector<std::vector<RowStripes::Claim>> claims(threads);
      std::vector<std::thread> workers;
      for (int t = 0; t < threads; ++t) {
        int own = t < c.present ? t : -1;
        workers.emplace_back([&, t, own] {
          RowStripes::Claim claim;
          while (stripes.next(own, claim)) claims[t].push_back(claim);
        });
      }
      for (auto& w : workers) w.join();
      std::vector<std::vector<int>> taken(c.rows.size());
      for (size_t p = 0; p < c.rows.size(); ++p) taken[p].assign(c.rows[p], 0);
      for (const auto& list : claims) {
        for (const RowStripes::Claim& claim : list) {
          ASSERT_LT(claim.product, c.rows.size());
          ASSERT_LT(claim.first, claim.last);
          ASSERT_LE(claim.last, c.rows[claim.product]);
          EXPECT_EQ(claim.first % RowStripes::kUnitRows, 0);
          for (int64_t r = claim.first; r < claim.last; ++r) ++taken[claim.product][r];
        }
      }
      for (size_t p = 0; p < c.rows.size(); ++p) {
        for (int64_t r = 0; r < c.rows[p]; ++r) ASSERT_EQ(taken[p][r], 1) << "matrix " << p << " row " << r;
      }
    }
  }
}

// A thread alone goes through its own stripe front to back before it takes
// anyone else's rows, so its reads run on from one claim to the next.
TEST(RowStripes, AnOwnerTakesItsStripeInOrderFirst) {
  RowStripes stripes;
  const std::vector<int64_t> rows = {1024};
  stripes.reset(rows, 4);
  RowStripes::Claim claim;
  int64_t expected = 256;  // stripe 1 of 4: rows 256..511
  while (expected < 512) {
    ASSERT_TRUE(stripes.next(1, claim));
    EXPECT_EQ(claim.first, expected);
    expected = claim.last;
  }
  int64_t rest = 0;
  while (stripes.next(1, claim)) rest += claim.last - claim.first;
  EXPECT_EQ(rest, 1024 - 256);
}

}  // namespace
}  // namespace velto::engine_server
