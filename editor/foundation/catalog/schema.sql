-- Parameter catalog: CC, NRPN and RPN parameters of external devices.
-- The editor opens the file read-only; this script makes an empty catalog.

PRAGMA foreign_keys = ON;

CREATE TABLE metadata (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE manufacturers (
    id   INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE
);

-- Product ids are those of the controller pipes: 1 to 2047.
CREATE TABLE products (
    id              INTEGER PRIMARY KEY,
    manufacturer_id INTEGER NOT NULL REFERENCES manufacturers(id),
    name            TEXT NOT NULL
);

-- "Manufacturer/Name" or a bare name under the product's own manufacturer.
CREATE TABLE product_aliases (
    product_id INTEGER NOT NULL REFERENCES products(id),
    alias      TEXT NOT NULL,
    PRIMARY KEY (product_id, alias)
);

CREATE TABLE parameters (
    id                    INTEGER PRIMARY KEY,
    product_id            INTEGER NOT NULL REFERENCES products(id),
    section               TEXT NOT NULL DEFAULT '',
    parameter_name        TEXT NOT NULL,
    parameter_description TEXT,
    parameter_notes       TEXT,
    orientation           TEXT NOT NULL DEFAULT '0-based',
    usage_raw             TEXT,
    usage_status          TEXT NOT NULL DEFAULT 'ok',
    source_path           TEXT,
    source_line           INTEGER
);
CREATE INDEX parameters_product ON parameters(product_id);

CREATE TABLE enums (
    id           INTEGER PRIMARY KEY,
    parse_status TEXT NOT NULL DEFAULT 'valid'
);

-- kind: 'point' (min = max), 'discrete' (one stop at min), 'continuous'.
CREATE TABLE enum_values (
    enum_id   INTEGER NOT NULL REFERENCES enums(id),
    value_min INTEGER NOT NULL,
    value_max INTEGER NOT NULL,
    kind      TEXT NOT NULL,
    label     TEXT NOT NULL
);
CREATE INDEX enum_values_enum ON enum_values(enum_id, value_min);

-- One way of addressing a parameter over MIDI.
-- type: 'CC', 'NRPN' or 'RPN'; resolution: '7_msb', '7_lsb' or '14'.
-- For a 7-bit CC the controller number is in msb ('7_msb') or lsb ('7_lsb').
CREATE TABLE bindings (
    id                      INTEGER PRIMARY KEY,
    parameter_id            INTEGER NOT NULL REFERENCES parameters(id),
    type                    TEXT NOT NULL CHECK (type IN ('CC', 'NRPN', 'RPN')),
    msb                     INTEGER NOT NULL DEFAULT 0,
    lsb                     INTEGER NOT NULL DEFAULT 0,
    resolution              TEXT NOT NULL,
    min_value               INTEGER,
    max_value               INTEGER,
    default_value           INTEGER,
    channel                 INTEGER,
    update_on               TEXT NOT NULL DEFAULT 'any',
    always_emit_select      INTEGER NOT NULL DEFAULT 0,
    always_emit_both_values INTEGER NOT NULL DEFAULT 0,
    always_emit_end         INTEGER NOT NULL DEFAULT 0,
    enum_id                 INTEGER REFERENCES enums(id)
);
CREATE INDEX bindings_parameter ON bindings(parameter_id);

-- Extra search words of a binding.
CREATE TABLE search_index (
    binding_id INTEGER PRIMARY KEY REFERENCES bindings(id),
    text       TEXT NOT NULL
);

-- One row per binding, flattened for browsing and export.
CREATE VIEW parameter_picker AS
SELECT b.id                      AS id,
       p.id                      AS parameter_id,
       pr.id                     AS product_id,
       m.name                    AS manufacturer_name,
       pr.name                   AS product_name,
       p.section                 AS section,
       p.parameter_name          AS parameter_name,
       p.parameter_description   AS parameter_description,
       p.parameter_notes         AS parameter_notes,
       p.orientation             AS orientation,
       b.type                    AS type,
       b.msb                     AS msb,
       b.lsb                     AS lsb,
       b.resolution              AS resolution,
       b.min_value               AS min_value,
       b.max_value               AS max_value,
       b.default_value           AS default_value,
       b.channel                 AS channel,
       b.update_on               AS update_on,
       b.always_emit_select      AS always_emit_select,
       b.always_emit_both_values AS always_emit_both_values,
       b.always_emit_end         AS always_emit_end,
       p.usage_raw               AS usage_raw,
       p.usage_status            AS usage_status,
       p.source_path             AS source_path,
       p.source_line             AS source_line
FROM bindings b
JOIN parameters p     ON p.id = b.parameter_id
JOIN products pr      ON pr.id = p.product_id
JOIN manufacturers m  ON m.id = pr.manufacturer_id;

INSERT INTO metadata (key, value) VALUES ('schema_version', '1');
PRAGMA user_version = 1;
