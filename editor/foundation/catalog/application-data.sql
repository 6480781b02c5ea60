-- The catalog shipped beside the editor: a handful of devices.

INSERT INTO manufacturers (id, name) VALUES
    (1, 'Korvin Instruments'),
    (2, 'Aldermoor Audio'),
    (3, 'Nordhavn Elektronik'),
    (4, 'Bright Circuit');

INSERT INTO products (id, manufacturer_id, name) VALUES
    (1, 1, 'Meridian 8'),
    (2, 1, 'Meridian 8 Desktop'),
    (3, 2, 'Drift Mono'),
    (4, 3, 'Fjell Drum'),
    (5, 4, 'Pocket FX');

INSERT INTO product_aliases (product_id, alias) VALUES
    (1, 'M8'),
    (1, 'Korvin/Meridian Eight'),
    (2, 'M8D'),
    (3, 'Aldermoor/Drift'),
    (3, 'DriftMono'),
    (4, 'Nordhavn/Fjell');

INSERT INTO enums (id, parse_status) VALUES
    (1, 'valid'),   -- filter type
    (2, 'valid'),   -- oscillator wave
    (3, 'valid'),   -- on/off
    (4, 'valid'),   -- delay sync
    (5, 'invalid'); -- left by the importer: overlapping rows

INSERT INTO enum_values (enum_id, value_min, value_max, kind, label) VALUES
    (1, 0, 0, 'point', 'LP 24'),
    (1, 1, 1, 'point', 'LP 12'),
    (1, 2, 2, 'point', 'HP 12'),
    (1, 3, 3, 'point', 'BP 12'),
    (2, 0, 31, 'discrete', 'Saw'),
    (2, 32, 63, 'discrete', 'Square'),
    (2, 64, 95, 'discrete', 'Triangle'),
    (2, 96, 127, 'discrete', 'Sine'),
    (3, 0, 63, 'discrete', 'Off'),
    (3, 64, 127, 'discrete', 'On'),
    (4, 0, 0, 'point', 'Free'),
    (4, 1, 127, 'continuous', 'Synced'),
    (5, 0, 10, 'discrete', 'Low'),
    (5, 5, 20, 'discrete', 'High');

INSERT INTO parameters (id, product_id, section, parameter_name, parameter_description, orientation, usage_status, source_path, source_line) VALUES
    -- Meridian 8
    (1, 1, 'Filter', 'Cutoff', 'Low-pass filter cutoff frequency.', '0-based', 'ok', 'korvin/meridian8.csv', 2),
    (2, 1, 'Filter', 'Resonance', NULL, '0-based', 'ok', 'korvin/meridian8.csv', 3),
    (3, 1, 'Filter', 'Filter Type', NULL, '0-based', 'ok', 'korvin/meridian8.csv', 4),
    (4, 1, 'Filter', 'Envelope Amount', 'Bipolar; 64 is neutral.', 'centered', 'ok', 'korvin/meridian8.csv', 5),
    (5, 1, 'Oscillator 1', 'Wave', NULL, '0-based', 'ok', 'korvin/meridian8.csv', 6),
    (6, 1, 'Oscillator 1', 'Fine Tune', NULL, 'centered', 'ok', 'korvin/meridian8.csv', 7),
    (7, 1, 'Amp Envelope', 'Attack', NULL, '0-based', 'ok', 'korvin/meridian8.csv', 8),
    (8, 1, 'Amp Envelope', 'Release', NULL, '0-based', 'ok', 'korvin/meridian8.csv', 9),
    (9, 1, 'Global', 'Glide', NULL, '0-based', 'ok', 'korvin/meridian8.csv', 10),
    (10, 1, 'Global', 'Unison', NULL, '0-based', 'ok', 'korvin/meridian8.csv', 11),
    -- Meridian 8 Desktop: the same engine, NRPN only
    (11, 2, 'Filter', 'Cutoff', NULL, '0-based', 'ok', 'korvin/meridian8d.csv', 2),
    (12, 2, 'Filter', 'Resonance', NULL, '0-based', 'ok', 'korvin/meridian8d.csv', 3),
    (13, 2, 'Filter', 'Filter Type', NULL, '0-based', 'ok', 'korvin/meridian8d.csv', 4),
    -- Drift Mono
    (14, 3, 'Oscillator', 'Wave', NULL, '0-based', 'ok', 'aldermoor/drift.csv', 2),
    (15, 3, 'Oscillator', 'Pitch', NULL, 'centered', 'ok', 'aldermoor/drift.csv', 3),
    (16, 3, 'Filter', 'Cutoff', NULL, '0-based', 'ok', 'aldermoor/drift.csv', 4),
    (17, 3, 'Filter', 'Resonance', NULL, '0-based', 'ok', 'aldermoor/drift.csv', 5),
    (18, 3, 'Delay', 'Delay Time', NULL, '0-based', 'ok', 'aldermoor/drift.csv', 6),
    (19, 3, 'Delay', 'Delay Sync', NULL, '0-based', 'ok', 'aldermoor/drift.csv', 7),
    (20, 3, 'Delay', 'Feedback', NULL, '0-based', 'ok', 'aldermoor/drift.csv', 8),
    (21, 3, 'Global', 'Sustain Pedal', NULL, '0-based', 'ok', 'aldermoor/drift.csv', 9),
    -- Fjell Drum
    (22, 4, 'Kick', 'Kick Tune', NULL, '0-based', 'ok', 'nordhavn/fjell.csv', 2),
    (23, 4, 'Kick', 'Kick Decay', NULL, '0-based', 'ok', 'nordhavn/fjell.csv', 3),
    (24, 4, 'Snare', 'Snare Tune', NULL, '0-based', 'ok', 'nordhavn/fjell.csv', 4),
    (25, 4, 'Snare', 'Snare Snappy', NULL, '0-based', 'ok', 'nordhavn/fjell.csv', 5),
    (26, 4, 'Master', 'Accent', NULL, '0-based', 'ok', 'nordhavn/fjell.csv', 6),
    (27, 4, 'Master', 'Distortion', NULL, '0-based', 'check', 'nordhavn/fjell.csv', 7),
    -- Pocket FX
    (28, 5, 'Reverb', 'Reverb Mix', NULL, '0-based', 'ok', 'bright/pocketfx.csv', 2),
    (29, 5, 'Reverb', 'Reverb Size', NULL, '0-based', 'ok', 'bright/pocketfx.csv', 3),
    (30, 5, 'Chorus', 'Chorus Depth', NULL, '0-based', 'ok', 'bright/pocketfx.csv', 4),
    (31, 5, 'Global', 'Bypass', NULL, '0-based', 'ok', 'bright/pocketfx.csv', 5),
    (32, 5, 'Global', 'Input Gain', NULL, '0-based', 'ok', 'bright/pocketfx.csv', 6);

INSERT INTO bindings (id, parameter_id, type, msb, lsb, resolution, min_value, max_value, default_value, channel, update_on, always_emit_select, always_emit_both_values, always_emit_end, enum_id) VALUES
    -- Meridian 8: 7-bit CCs, a 14-bit CC pair and NRPNs
    (1, 1, 'CC', 74, 0, '7_msb', 0, 127, 127, NULL, 'any', 0, 0, 0, NULL),
    (2, 1, 'CC', 74, 106, '14', 0, 16383, 16383, NULL, 'lsb', 0, 1, 0, NULL),
    (3, 1, 'NRPN', 1, 2, '14', 0, 16383, 16383, NULL, 'lsb', 0, 1, 0, NULL),
    (4, 2, 'CC', 71, 0, '7_msb', 0, 127, 0, NULL, 'any', 0, 0, 0, NULL),
    (5, 2, 'NRPN', 1, 3, '14', 0, 16383, 0, NULL, 'lsb', 0, 1, 0, NULL),
    (6, 3, 'CC', 75, 0, '7_msb', 0, 3, 0, NULL, 'any', 0, 0, 0, 1),
    (7, 3, 'NRPN', 1, 4, '7_msb', 0, 3, 0, NULL, 'any', 0, 0, 0, 1),
    (8, 4, 'CC', 76, 0, '7_msb', 0, 127, 64, NULL, 'any', 0, 0, 0, NULL),
    (9, 5, 'CC', 24, 0, '7_msb', 0, 127, 0, NULL, 'any', 0, 0, 0, 2),
    (10, 6, 'NRPN', 2, 10, '14', 0, 16383, 8192, NULL, 'lsb', 1, 1, 0, NULL),
    (11, 7, 'CC', 73, 0, '7_msb', 0, 127, 0, NULL, 'any', 0, 0, 0, NULL),
    (12, 8, 'CC', 72, 0, '7_msb', 0, 127, 40, NULL, 'any', 0, 0, 0, NULL),
    (13, 9, 'CC', 5, 37, '14', 0, 16383, 0, NULL, 'lsb', 0, 0, 0, NULL),
    (14, 10, 'CC', 0, 94, '7_lsb', 0, 127, 0, NULL, 'any', 0, 0, 0, 3),
    -- Meridian 8 Desktop
    (15, 11, 'NRPN', 1, 2, '14', 0, 16383, 16383, NULL, 'lsb', 0, 1, 0, NULL),
    (16, 12, 'NRPN', 1, 3, '14', 0, 16383, 0, NULL, 'lsb', 0, 1, 0, NULL),
    (17, 13, 'NRPN', 1, 4, '7_msb', 0, 3, 0, NULL, 'any', 0, 0, 0, 1),
    -- Drift Mono: sends on channel 1 only
    (18, 14, 'CC', 70, 0, '7_msb', 0, 127, 0, 1, 'any', 0, 0, 0, 2),
    (19, 15, 'CC', 80, 0, '7_msb', 0, 127, 64, 1, 'any', 0, 0, 0, NULL),
    (20, 16, 'CC', 74, 0, '7_msb', 0, 127, 127, 1, 'any', 0, 0, 0, NULL),
    (21, 17, 'CC', 71, 0, '7_msb', 0, 127, 0, 1, 'any', 0, 0, 0, NULL),
    (22, 18, 'CC', 12, 44, '14', 0, 16383, 4096, 1, 'lsb', 0, 0, 0, NULL),
    (23, 19, 'CC', 13, 0, '7_msb', 0, 127, 0, 1, 'any', 0, 0, 0, 4),
    (24, 20, 'CC', 14, 0, '7_msb', 0, 127, 50, 1, 'any', 0, 0, 0, NULL),
    (25, 21, 'CC', 64, 0, '7_msb', 0, 127, 0, 1, 'any', 0, 0, 0, 3),
    -- Fjell Drum: NRPN, bank 20 per voice
    (26, 22, 'NRPN', 20, 0, '7_msb', 0, 127, 64, 10, 'any', 1, 0, 0, NULL),
    (27, 23, 'NRPN', 20, 1, '7_msb', 0, 127, 64, 10, 'any', 1, 0, 0, NULL),
    (28, 24, 'NRPN', 20, 8, '7_msb', 0, 127, 64, 10, 'any', 1, 0, 0, NULL),
    (29, 25, 'NRPN', 20, 9, '7_msb', 0, 127, 32, 10, 'any', 1, 0, 0, NULL),
    (30, 26, 'NRPN', 21, 0, '14', 0, 16383, 8192, 10, 'msb', 1, 1, 1, NULL),
    (31, 27, 'NRPN', 21, 1, '7_msb', 0, 127, 0, 10, 'any', 1, 0, 0, 5),
    -- Pocket FX
    (32, 28, 'CC', 91, 0, '7_msb', 0, 127, 30, NULL, 'any', 0, 0, 0, NULL),
    (33, 29, 'CC', 92, 0, '7_msb', 0, 127, 64, NULL, 'any', 0, 0, 0, NULL),
    (34, 30, 'CC', 93, 0, '7_msb', 0, 127, 20, NULL, 'any', 0, 0, 0, NULL),
    (35, 31, 'CC', 0, 102, '7_lsb', 0, 127, 0, NULL, 'any', 0, 0, 0, 3),
    (36, 32, 'CC', 7, 39, '14', 0, 16383, 12000, NULL, 'lsb', 0, 0, 0, NULL);

INSERT INTO search_index (binding_id, text) VALUES
    (1, 'brightness filter frequency'),
    (2, 'brightness filter frequency fine'),
    (3, 'brightness filter frequency'),
    (4, 'emphasis peak q'),
    (11, 'env attack time'),
    (12, 'env release time'),
    (13, 'portamento'),
    (20, 'brightness'),
    (25, 'hold damper'),
    (30, 'velocity emphasis'),
    (32, 'wet dry'),
    (35, 'on off');

INSERT OR REPLACE INTO metadata (key, value) VALUES ('generated_by', 'tv_catalog_gen');
