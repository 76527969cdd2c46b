// View records handed out by render targets and buffers. The parameter registries keep their
// addresses, so an entry stays where it is for as long as the object that created it lives.
#pragma once

#include <cstdint>
#include <memory>

#include "gfx/gfx.h"

// A shader-resource view and the object that created it.
struct SSRVEntry {
  gfx::Ref<gfx::ShaderResourceView> View;  // owned
  const void* Owner = nullptr;             // CRenderTarget or CStructuredBuffer; not used by binding
};

// An unordered-access view, the object that created it and the initial hidden-counter value
// passed with the view at every binding: gfx::kKeepUavCounter (-1) keeps the current counter,
// any other value restarts it there.
struct SUAVEntry {
  gfx::Ref<gfx::UnorderedAccessView> View;  // owned
  const void* Owner = nullptr;
  uint32_t InitialCount = gfx::kKeepUavCounter;
};

// Stores a newly created entry in a holder of its creating object. An entry the holder already
// has keeps its address (registries may hold it) and takes the new view, or none when creation
// failed; its initial counter value is kept.
template <class TEntry>
void StoreEntry(std::unique_ptr<TEntry>& held, std::unique_ptr<TEntry> created) {
  if (!held) {
    held = std::move(created);
    return;
  }
  held->View = created ? std::move(created->View) : nullptr;
}
