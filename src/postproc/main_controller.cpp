// Main buffer controller: holds one block row of samples from the coefficient controller and
// hands it on one row group at a time. In context mode it also provides a valid row above and
// below every row group, across block rows and at the image edges, by rearranging row
// references into its buffer instead of copying samples.
#include <cstdint>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

constexpr int16_t PREPARE_BLOCK_ROW = 0;
constexpr int16_t PROCESS_BLOCK_ROW = 1;
constexpr int16_t POSTPONED_GROUP = 2;

struct MainControllerImpl {
  MainController pub;  // must stay first
  SampleArray group_buffer[MAX_COMPONENT_COUNT];
  bool block_row_loaded;
  Dimension next_group;
  Dimension groups_available;
  // Context mode: row_lists[l][c] is list l of component c, its origin r(c) entries in.
  SampleImage row_lists[2];
  int16_t active_list;
  int16_t phase;
  Dimension block_rows_read;
};

MainControllerImpl& self(Decompressor& d) {
  return module_self<MainControllerImpl>(d.main_controller);
}

// Rows of component c in one row group: v_sampling x block_output_size / M.
int group_rows(const Decompressor& d, const ComponentInfo& c) {
  return c.v_sampling * c.block_output_size / d.min_block_output_size;
}

void main_controller_deliver_simple(Decompressor& d, SampleArray output, Dimension& output_row,
                                    Dimension output_rows_available) {
  MainControllerImpl& m = self(d);
  if (!m.block_row_loaded) {
    if (d.coef_controller->decode_rows(d, m.group_buffer) == 0) return;
    m.block_row_loaded = true;
  }
  m.groups_available = static_cast<Dimension>(d.min_block_output_size);
  d.post_controller->post_process_rows(d, m.group_buffer, &m.next_group, m.groups_available, output,
                                       output_row, output_rows_available);
  if (m.next_group >= m.groups_available) {
    m.block_row_loaded = false;
    m.next_group = 0;
  }
}

void main_controller_deliver_saved(Decompressor& d, SampleArray output, Dimension& output_row,
                                   Dimension output_rows_available) {
  d.post_controller->post_process_rows(d, nullptr, nullptr, 0, output, output_row,
                                       output_rows_available);
}

// Both lists start as the buffer rows in order. List 1 then swaps row groups M-2, M-1 with
// M, M+1, so that the last two row groups of a block row written through one list survive while
// the next block row is written through the other. With M = 4 and r = 1, list 1 is
// B0 B1 B4 B5 B2 B3. List 0's row group -1 repeats buffer row 0 (the top edge).
void fill_lists(Decompressor& d) {
  MainControllerImpl& m = self(d);
  const int M = d.min_block_output_size;
  for (int ci = 0; ci < d.component_count; ++ci) {
    const int r = group_rows(d, d.components[ci]);
    SampleArray buffer = m.group_buffer[ci];
    SampleArray list0 = m.row_lists[0][ci];
    SampleArray list1 = m.row_lists[1][ci];
    for (int i = 0; i < r * (M + 2); ++i) list0[i] = list1[i] = buffer[i];
    for (int i = 0; i < r * 2; ++i) {
      list1[r * (M - 2) + i] = buffer[r * M + i];
      list1[r * M + i] = buffer[r * (M - 2) + i];
    }
    for (int i = 0; i < r; ++i) list0[i - r] = buffer[0];
  }
}

// After the first block row: in both lists row group -1 becomes row group M+1 (the last row
// group of the block row before) and row group M+2 becomes row group 0 (the first of the block
// row after).
void wraparound(Decompressor& d) {
  MainControllerImpl& m = self(d);
  const int M = d.min_block_output_size;
  for (int ci = 0; ci < d.component_count; ++ci) {
    const int r = group_rows(d, d.components[ci]);
    for (int l = 0; l < 2; ++l) {
      SampleArray list = m.row_lists[l][ci];
      for (int i = 0; i < r; ++i) {
        list[i - r] = list[r * (M + 1) + i];
        list[r * (M + 2) + i] = list[i];
      }
    }
  }
}

// The last block row: only row groups with real rows are handed on, and the last real row is
// repeated below them. Example: component 0 at 2x2 sampling with M = 8 (r = 2, h = 16) in a
// 17-row image: rows_left = 1, one row group, entries 1 to 4 refer to the row of entry 0.
void bottom(Decompressor& d) {
  MainControllerImpl& m = self(d);
  for (int ci = 0; ci < d.component_count; ++ci) {
    const ComponentInfo& c = d.components[ci];
    const int r = group_rows(d, c);
    const int h = c.v_sampling * c.block_output_size;
    int rows_left = c.sampled_height % h;
    if (rows_left == 0) rows_left = h;
    if (ci == 0) m.groups_available = static_cast<Dimension>((rows_left - 1) / r + 1);
    SampleArray list = m.row_lists[m.active_list][ci];
    for (int i = 0; i < r * 2; ++i) list[rows_left + i] = list[rows_left - 1];
  }
}

void main_controller_deliver_context(Decompressor& d, SampleArray output, Dimension& output_row,
                                     Dimension output_rows_available) {
  MainControllerImpl& m = self(d);
  const int M = d.min_block_output_size;
  if (!m.block_row_loaded) {
    if (d.coef_controller->decode_rows(d, m.row_lists[m.active_list]) == 0) return;
    m.block_row_loaded = true;
    ++m.block_rows_read;
  }
  switch (m.phase) {
    case POSTPONED_GROUP:
      // The last row group of the block row before, now that its lower context has arrived.
      d.post_controller->post_process_rows(d, m.row_lists[m.active_list], &m.next_group,
                                           m.groups_available, output, output_row,
                                           output_rows_available);
      if (m.next_group < m.groups_available) return;
      m.phase = PREPARE_BLOCK_ROW;
      if (output_row >= output_rows_available) return;
      [[fallthrough]];
    case PREPARE_BLOCK_ROW:
      m.next_group = 0;
      m.groups_available = static_cast<Dimension>(M - 1);
      if (m.block_rows_read == d.total_block_rows) bottom(d);
      m.phase = PROCESS_BLOCK_ROW;
      [[fallthrough]];
    case PROCESS_BLOCK_ROW:
      d.post_controller->post_process_rows(d, m.row_lists[m.active_list], &m.next_group,
                                           m.groups_available, output, output_row,
                                           output_rows_available);
      if (m.next_group < m.groups_available) return;
      if (m.block_rows_read == 1) wraparound(d);
      m.active_list = static_cast<int16_t>(m.active_list ^ 1);
      m.block_row_loaded = false;
      m.next_group = static_cast<Dimension>(M + 1);
      m.groups_available = static_cast<Dimension>(M + 2);
      m.phase = POSTPONED_GROUP;
      return;
    default:
      return;
  }
}

void main_controller_begin_pass(Decompressor& d, BufferMode mode) {
  MainControllerImpl& m = self(d);
  switch (mode) {
    case BufferMode::PassThrough:
      if (d.upsampler->needs_context_rows) {
        m.pub.deliver_rows = main_controller_deliver_context;
        fill_lists(d);
        m.active_list = 0;
        m.phase = PREPARE_BLOCK_ROW;
        m.block_rows_read = 0;
      } else {
        m.pub.deliver_rows = main_controller_deliver_simple;
      }
      m.block_row_loaded = false;
      m.next_group = 0;
      break;
    case BufferMode::FromSaved:
      m.pub.deliver_rows = main_controller_deliver_saved;
      break;
    default:
      fatal(d, Msg::BogusBufferMode);
  }
}

}  // namespace

void create_main_controller(Decompressor& d, bool image_sized_buffer) {
  auto* m = alloc_small<MainControllerImpl>(d, POOL_IMAGE);
  m->pub.begin_pass = main_controller_begin_pass;
  d.main_controller = &m->pub;
  if (image_sized_buffer) fatal(d, Msg::BogusBufferMode);

  const int M = d.min_block_output_size;
  int groups = M;
  if (d.upsampler->needs_context_rows) {
    if (M < 2) fatal(d, Msg::NotImplemented);
    // One allocation of 2 x component_count list references; each list has r x (M + 4)
    // entries with its origin r entries in, so row groups -1 to M + 2 exist.
    auto* lists = static_cast<SampleImage>(
        d.memory->get_small(d, POOL_IMAGE, 2 * d.component_count * sizeof(SampleArray)));
    m->row_lists[0] = lists;
    m->row_lists[1] = lists + d.component_count;
    for (int ci = 0; ci < d.component_count; ++ci) {
      const int r = group_rows(d, d.components[ci]);
      for (int l = 0; l < 2; ++l) {
        auto* entries = static_cast<SampleArray>(
            d.memory->get_small(d, POOL_IMAGE, r * (M + 4) * sizeof(SampleRow)));
        m->row_lists[l][ci] = entries + r;
      }
    }
    groups = M + 2;
  }
  for (int ci = 0; ci < d.component_count; ++ci) {
    const ComponentInfo& c = d.components[ci];
    const int r = group_rows(d, c);
    m->group_buffer[ci] = d.memory->alloc_sample_array(
        d, POOL_IMAGE, static_cast<Dimension>(c.width_blocks * c.block_output_size),
        static_cast<Dimension>(r * groups));
  }
}

}  // namespace tarnel
