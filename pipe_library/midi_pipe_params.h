#pragma once
// Parameter indices of every pipe type, as the codec, the device session,
// the mapping table and the editor's type models address them. Index 0
// (PARAM_BYPASS) is the bypass bit of every type; a type's list starts at 1.
// A range (FIRST ... LAST) addresses one entry per index.

namespace midilib {

namespace input_param { // type 1
enum : unsigned char { SOURCE = 1 };
}

namespace output_param { // type 2
enum : unsigned char { DESTINATION = 1 };
}

namespace note_remap_param { // type 3
enum : unsigned char { INPUT_LOW = 1, INPUT_HIGH, OUTPUT_LOW, OUTPUT_HIGH };
}

namespace filter_param { // type 4: index n is bit (n - 1) modulo 32 of the mask
enum : unsigned char { FIRST_BIT = 1 };
}

namespace transpose_param { // type 5
enum : unsigned char { SEMITONES = 1 };
}

namespace velocity_amp_param { // type 6
enum : unsigned char { FACTOR = 1 };
}

namespace channel_remap_param { // type 7
enum : unsigned char { INPUT_LOW = 1, INPUT_HIGH, OUTPUT_LOW, OUTPUT_HIGH };
}

namespace tempo_divider_param { // type 8
enum : unsigned char { DIVISOR = 1 };
}

namespace tempo_delay_param { // type 9, Sync Delay
enum : unsigned char { STEPS = 1 };
}

namespace harmonizer_param { // type 10
enum : unsigned char {
    FIRST_INTERVAL = 1,
    LAST_INTERVAL = 8,
    PLAY_ROOT_NOTE,
    INVERSION,
    STEPS_PER_OCTAVE
};
}

namespace note_lookup_param { // type 11, Scale Remap, and type 38
enum : unsigned char {
    FIRST_MAP_ENTRY = 1,
    LAST_MAP_ENTRY = 15,
    BASE_NOTE,
    TRANSPOSE_TO_BASE,
    SUB_TYPE,
    DEGREE_COUNT,
    SCALE_PRESET,
    NATURAL_6TH,
    NATURAL_7TH
};
}

namespace micro_scale_param { // type 12
enum : unsigned char {
    SCALE_ID = 1,
    PITCH_BEND_DEPTH,
    FIRST_CHANNEL,
    LAST_CHANNEL = 18,
    BASE_NOTE,
    BASE_FREQUENCY,
    SEND_PITCH_BEND_ALWAYS
};
}

namespace clock_param { // type 13; 19-26 are actions and read 0
enum : unsigned char {
    TEMPO = 1,
    STARTED,
    START = 19,
    CONTINUE,
    STOP,
    BEATS_PER_MEASURE,
    BEAT_DURATION,
    TAP_TEMPO,
    NUDGE_FASTER,
    NUDGE_SLOWER
};
}

namespace lfo_param { // types 14, 15
enum : unsigned char {
    CC = 1,
    RESOLUTION,
    RATE,
    PHASE,
    DEPTH,
    WAVEFORM,
    DUTY_CYCLE,
    RUNNING,
    OUTPUT_ON,
    MODE,
    RETRIGGER_ON_NOTES,
    SYNC,
    RETRIGGER_ON_SYS_COMMON,
    START_ON_SYS_COMMON,
    RESTART,
    ONE_SHOT,
    FOURTEEN_BIT
};
}

namespace sustain_param { // type 16
enum : unsigned char { ON = 1, MODE };
}

namespace channel_filter_param { // type 17
enum : unsigned char { FIRST_CHANNEL = 1, LAST_CHANNEL = 16 };
}

namespace cc_remap_param { // type 18
enum : unsigned char { INPUT_LOW = 1, INPUT_HIGH, OUTPUT_LOW, OUTPUT_HIGH };
}

namespace limiter_param { // type 19
enum : unsigned char { KIND = 1, MINIMUM, MAXIMUM, ID, ANY_ID };
}

namespace transform_param { // type 20
enum : unsigned char {
    MODE = 1,
    WHAT,
    INTO,
    VALUE_SOURCE_1,
    VALUE_SOURCE_2,
    ARG_1,
    ARG_2,
    PRIORITIZE_REALTIME,
    WORK_WITH_CHANNEL,
    WORK_WITH_ANY_CHANNEL,
    CHANNEL_ARG,
    CHANNEL_SOURCE,
    DATA_1_RANGE_LOW,
    DATA_1_RANGE_HIGH,
    DATA_2_RANGE_LOW,
    DATA_2_RANGE_HIGH,
    DROP_IN_DATA_1_RANGE,
    DROP_IN_DATA_2_RANGE
};
}

namespace dispatcher_param { // type 21
enum : unsigned char {
    FIRST_CHANNEL = 1,
    LAST_CHANNEL = 16,
    ALGORITHM,
    SURPLUS_CHANNEL,
    CHORD_TICKS
};
}

namespace chance_param { // type 22
enum : unsigned char { GRANULARITY = 1, CHANCE, TIME_CHANCE, PERIOD, SYNC, VELOCITY_CHANCE };
}

namespace randomizer_param { // type 23
enum : unsigned char { TYPE = 1, POSITIVE, NEGATIVE, CC, STEPS_PER_OCTAVE };
}

namespace equalizer_param { // type 24
enum : unsigned char { FIRST_BAND = 1, LAST_BAND = 3, KIND, ANY_ID, ID };
}

namespace rescale_param { // type 25
enum : unsigned char { KIND = 1, INPUT_LOW, INPUT_HIGH, OUTPUT_LOW, OUTPUT_HIGH, ID, ANY_ID };
}

namespace range_filter_param { // types 26, 27
enum : unsigned char { DROPPING = 1, RANGE_COUNT, FIRST_RANGE_BYTE, LAST_RANGE_BYTE = 11 };
}

namespace channel_range_filter_param { // type 28
enum : unsigned char { DROPPING = 1, CHANNELS };
}

namespace note_repeater_param { // type 29, and indices 1-5 of type 30
enum : unsigned char { TIME_DIVISION = 1, NOTE_LENGTH, QUANTIZED, SWING, ACCENT };
}

namespace arpeggiator_param { // type 30
enum : unsigned char {
    TYPE = 6,
    OCTAVE_RANGE,
    REPETITIONS,
    FLAG_BIT_1,
    FLAG_BIT_0,
    STEPS_PER_OCTAVE
};
}

namespace delay_param { // type 31
enum : unsigned char {
    DELAY = 1,
    NOTE_LENGTH,
    REPETITIONS,
    FEEDBACK,
    DRY_WET,
    INFINITE,
    SYNCED,
    FIXED_LENGTH,
    OVERDUB,
    PITCH_SHIFT
};
}

namespace note_length_param { // type 32
enum : unsigned char { LENGTH = 1, GATE, TRIGGER, SYNCED, DECAY };
}

namespace sync_shift_ms_param { // type 33
enum : unsigned char { DELAY = 1 };
}

namespace cc_bank_param { // type 34
enum : unsigned char { FIRST_CC = 1, LAST_CC = 8, FIRST_VALUE, LAST_VALUE = 16, CHANNEL, MODE };
}

namespace cc_param { // types 35-37; 8-15 belong to CC RPN and CC NRPN only
enum : unsigned char {
    PARAM_MSB = 1,
    PARAM_LSB,
    PARAM_14BIT,
    USE_INCOMING_CHANNEL,
    CHANNEL,
    MINIMUM,
    MAXIMUM,
    VALUE_MSB_CC_ENABLED,
    VALUE_MSB_CC,
    VALUE_LSB_CC_ENABLED,
    VALUE_LSB_CC,
    UPDATE_MODE,
    FIRST_EMIT_FLAG,
    LAST_EMIT_FLAG = 15,
    RESOLUTION,
    FIRST_VALUE,
    LAST_VALUE = 67
};
}

} // namespace midilib
