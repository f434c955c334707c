// The IDCT manager: chooses each component's inverse-DCT routine from its output block size and
// the IDCT method, and keeps per component a 256-byte multiplier table holding the quantization
// values in the form the chosen routine expects, so dequantizing costs one multiplication.
#include <cstdint>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "idct/idct_routines.h"
#include "idct/idct_simd.h"
#include "memory/memory_manager.h"

namespace tarnel {

const int16_t FAST_IDCT_SCALE[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  //
    22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270,  //
    21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  //
    19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315,  //
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  //
    12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,  //
    8867,  12299, 11585, 10426, 8867,  6967,  4799,  2446,  //
    4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247,  //
};

const double FLOAT_IDCT_SCALE[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                    1.0, 0.785694958, 0.5411961,   0.275899379};

namespace {

constexpr size_t MULTIPLIER_TABLE_BYTES = 256;

struct IdctManager {
  InverseDct pub;                           // must stay first
  int16_t table_kind[MAX_COMPONENT_COUNT];  // kind last built into the table; -1 = none yet
  const IdctKernels* kernels;               // the routines of the level active at creation
};

IdctManager& self(Decompressor& d) {
  return module_self<IdctManager>(d.inverse_dct);
}

void build_table(const QuantTable& quant, MultiplierKind kind, void* table) {
  switch (kind) {
    case PlainMultipliers: {
      auto* t = static_cast<int16_t*>(table);
      for (int i = 0; i < 64; ++i) t[i] = static_cast<int16_t>(quant.values[i]);
      break;
    }
    case ScaledMultipliers: {
      // q = 16 at position 0: (16 x 16384 + 2048) >> 12 = 64, four times q.
      auto* t = static_cast<int16_t*>(table);
      for (int i = 0; i < 64; ++i) {
        int32_t product = static_cast<int32_t>(quant.values[i]) * FAST_IDCT_SCALE[i];
        t[i] = idct_detail::low16(idct_detail::low32(static_cast<int64_t>(product) + 2048) >> 12);
      }
      break;
    }
    case FloatMultipliers: {
      auto* t = static_cast<float*>(table);
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          double v = static_cast<double>(quant.values[8 * r + c]) * FLOAT_IDCT_SCALE[r];
          t[8 * r + c] = static_cast<float>(v * FLOAT_IDCT_SCALE[c]);
        }
      }
      break;
    }
  }
}

void idct_manager_begin_pass(Decompressor& d) {
  IdctManager& m = self(d);
  const IdctKernels& k = *m.kernels;
  for (int ci = 0; ci < d.component_count; ++ci) {
    ComponentInfo& comp = d.components[ci];
    IdctRoutine routine;
    MultiplierKind kind = PlainMultipliers;
    switch (comp.block_output_size) {
      case 1:
        routine = k.reduced_1x1;
        break;
      case 2:
        routine = k.reduced_2x2;
        break;
      case 4:
        routine = k.reduced_4x4;
        break;
      case 8:
        switch (d.idct_method) {
          case IdctMethod::AccurateInt:
            routine = k.accurate;
            break;
          case IdctMethod::FastInt:
            routine = k.fast;
            kind = ScaledMultipliers;
            break;
          case IdctMethod::Float:
            routine = k.floating;
            kind = FloatMultipliers;
            break;
          default:
            fatal(d, Msg::NotCompiled);
        }
        break;
      default:
        fatal(d, Msg::BadIdctBlockSize, comp.block_output_size);
    }
    m.pub.idct_for_component[ci] = routine;

    if (!comp.needed) continue;                   // never transformed: no table
    if (m.table_kind[ci] == kind) continue;       // built at an earlier pass
    if (comp.latched_quant == nullptr) continue;  // no scan yet: a later pass builds it
    m.table_kind[ci] = kind;
    build_table(*comp.latched_quant, kind, comp.idct_table);
  }
}

}  // namespace

void create_idct_manager(Decompressor& d) {
  auto* m = alloc_small<IdctManager>(d, POOL_IMAGE);
  m->pub.begin_pass = idct_manager_begin_pass;
  m->kernels = &idct_kernels_for(active_kernel_level());
  for (int ci = 0; ci < d.component_count; ++ci) {
    // Zeroed: a component that no scan carries decodes as flat 128 through a zero table.
    void* table = d.memory->get_small(d, POOL_IMAGE, MULTIPLIER_TABLE_BYTES);
    clear_bytes(table, MULTIPLIER_TABLE_BYTES);
    d.components[ci].idct_table = table;
    m->table_kind[ci] = -1;
  }
  d.inverse_dct = &m->pub;
}

}  // namespace tarnel
