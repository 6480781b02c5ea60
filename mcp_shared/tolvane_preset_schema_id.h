#pragma once

// The identifier of the JSON preset format: the "$schema" of every preset the
// editor writes, the embedded schema's "$id", and the empty preset that
// tolvane-mcp answers without an editor.
inline constexpr char TOLVANE_PRESET_SCHEMA_ID[] =
    "https://www.zubrik.com/schemas/tolvane-preset-v1.schema.json";
