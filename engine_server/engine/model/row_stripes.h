// The rows of one token's pass over several matrices, shared out among the
// threads as one stripe each. A thread works through its own stripe from the
// front, so the lines its kernel asks for ahead (past the end of the rows it
// holds) are the ones it reads next; only its first rows come cold from
// memory. A thread done with its own stripe takes rows from the back of the
// stripe with the most left, so a slow or preempted thread holds up nobody.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velto::engine_server {

class RowStripes {
 public:
  // Rows of matrix `product`, [first, last).
  struct Claim {
    size_t product;
    int64_t first, last;
  };

  // Rows are handed out in whole units (16 rows: a cache line of float
  // outputs), so no two threads write the same line of a product's output.
  static constexpr int64_t kUnitRows = 16;

  // Room for passes over up to `products` matrices in `stripes` stripes, so
  // reset() allocates nothing for them.
  void reserve(size_t products, int stripes);
  // A new pass over matrices of these row counts; not safe beside next().
  void reset(std::span<const int64_t> product_rows, int stripes);
  // The next rows for the thread of stripe `own` (any value outside the
  // stripes only takes from others); false once every row is taken.
  bool next(int own, Claim& claim);

 private:
  // Units [front, back) of a stripe still free, in one word so the owner at
  // the front and thieves at the back never take the same unit.
  struct alignas(64) Stripe {
    std::atomic<uint64_t> span{0};
  };
  static uint64_t pack(uint32_t front, uint32_t back) { return static_cast<uint64_t>(back) << 32 | front; }
  bool take(Stripe& stripe, bool from_front, Claim& claim);
  Claim to_rows(size_t product, int64_t first_unit, int64_t last_unit) const;
  // The product holding unit u.
  size_t product_of(int64_t unit) const;

  std::vector<int64_t> unit_offsets_;  // where each product starts, in units, then the total
  std::vector<int64_t> rows_;
  std::unique_ptr<Stripe[]> stripes_;
  int stripe_count_ = 0, capacity_ = 0;
};

}  // namespace velto::engine_server
