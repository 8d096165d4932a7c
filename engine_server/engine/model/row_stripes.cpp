/*
 * Shares the rows of several matrices among threads without locks. reset() lays the matrices end
 * to end as units and cuts that line into nearly equal stripes; next() claims runs of units, from
 * the caller's own stripe first, then from the fullest one. A claim is a compare-and-swap on the
 * stripe's packed span, turned back into rows of one matrix. reset() must be complete and visible
 * to the threads before they call next().
 */
#include "engine/model/row_stripes.h"

#include <algorithm>

namespace velto::engine_server {

void RowStripes::reserve(size_t products, int stripes) {
  unit_offsets_.reserve(products + 1);
  rows_.reserve(products);
  // Growing replaces the array and its spans, so reset() calls this before writing new ones.
  if (capacity_ < stripes) {
    stripes_ = std::make_unique<Stripe[]>(static_cast<size_t>(stripes));
    capacity_ = stripes;
  }
}

void RowStripes::reset(std::span<const int64_t> product_rows, int stripes) {
  unit_offsets_.assign(1, 0);
  rows_.assign(product_rows.begin(), product_rows.end());
  // Rounding up starts each matrix on a fresh unit: 40 and 16 rows give offsets 0, 3, 4.
  for (int64_t rows : product_rows) unit_offsets_.push_back(unit_offsets_.back() + (rows + kUnitRows - 1) / kUnitRows);
  reserve(product_rows.size(), stripes);
  stripe_count_ = stripes;
  int64_t total = unit_offsets_.back();
  for (int s = 0; s < stripes; ++s) {
    // Neighbours share a bound, so no unit is lost or doubled: 4 units in 3 stripes give [0, 1),
    // [1, 2), [2, 4).
    auto front = static_cast<uint32_t>(total * s / stripes), back = static_cast<uint32_t>(total * (s + 1) / stripes);
    stripes_[s].span.store(pack(front, back), std::memory_order_relaxed);
  }
}

size_t RowStripes::product_of(int64_t unit) const {
  auto after = std::upper_bound(unit_offsets_.begin(), unit_offsets_.end(), unit);
  return static_cast<size_t>(after - unit_offsets_.begin() - 1);
}

RowStripes::Claim RowStripes::to_rows(size_t product, int64_t first_unit, int64_t last_unit) const {
  int64_t base = unit_offsets_[product];
  // The last unit may be partial: unit 2 of a 40-row matrix is rows 32 to 39.
  return {product, (first_unit - base) * kUnitRows, std::min(rows_[product], (last_unit - base) * kUnitRows)};
}

// Half of what is left (at least a unit), so the owner's runs of rows stay
// long while a thief arriving late still finds some; never across matrices.
// The owner takes from the front, thieves from the back.
bool RowStripes::take(Stripe& stripe, bool from_front, Claim& claim) {
  uint64_t span = stripe.span.load(std::memory_order_acquire);
  for (;;) {
    auto front = static_cast<uint32_t>(span), back = static_cast<uint32_t>(span >> 32);
    if (front >= back) return false;
    size_t product = product_of(from_front ? front : back - 1);
    int64_t room = from_front ? unit_offsets_[product + 1] - front : back - unit_offsets_[product];
    int64_t take = std::min<int64_t>({std::max<int64_t>(1, (back - front) / 2), back - front, room});
    auto first = static_cast<uint32_t>(from_front ? front : back - take);
    auto last = static_cast<uint32_t>(first + take);
    uint64_t left = from_front ? pack(last, back) : pack(front, first);
    // A failed exchange reloads span, so the whole choice is made again from the current bounds.
    if (stripe.span.compare_exchange_weak(span, left, std::memory_order_acq_rel)) {
      claim = to_rows(product, first, last);
      return true;
    }
  }
}

bool RowStripes::next(int own, Claim& claim) {
  if (own >= 0 && own < stripe_count_ && take(stripes_[own], true, claim)) return true;
  for (;;) {
    // The stripe with the most left: its owner is the furthest from done.
    int victim = -1;
    int64_t most = 0;
    for (int s = 0; s < stripe_count_; ++s) {
      uint64_t span = stripes_[s].span.load(std::memory_order_relaxed);
      int64_t left = static_cast<int64_t>(span >> 32) - static_cast<int64_t>(static_cast<uint32_t>(span));
      if (left > most) {
        most = left;
        victim = s;
      }
    }
    // Everything is claimed by now, but other threads may still be computing their rows.
    if (victim < 0) return false;
    if (take(stripes_[victim], false, claim)) return true;
  }
}

}  // namespace velto::engine_server
