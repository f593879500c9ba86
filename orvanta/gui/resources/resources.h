// The compiled-in pictures of Orvanta (":/orvanta/...").
#pragma once

namespace orvanta {

// Registers the picture resources; safe to call more than once.
void InitOrvantaResources();

}  // namespace orvanta
