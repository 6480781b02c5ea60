#pragma once

// Puts the Equalizer and CC LFO pictures under every properties model's
// table (PipeModel::setPreviewFactory). Called once at start-up.
void installPipePreviews();
