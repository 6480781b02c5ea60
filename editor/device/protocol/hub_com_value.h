#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

// Value ids of the hub's generic value and byte requests.
enum HubComValue : uint16_t {
    HCV_HARDWARE_VERSION = 0,
    HCV_FIRMWARE_VERSION = 1,
    HCV_SERIAL_NUMBER = 2,
    HCV_MODEL = 3,
    HCV_PIPELINE_INVALID = 8,
    HCV_PIPES_USED = 9,
    HCV_PIPE_CAPACITY = 10,
    HCV_HEAD_COUNT = 11,
    HCV_EDIT_SESSION = 12,
    HCV_MODE = 13,
    HCV_PAGE_SIZE = 14,
    HCV_PAGE_COUNT = 15,
    HCV_CHUNK_INDEX = 16,
    HCV_FIRMWARE_DATA = 17,
    HCV_LED_ANIMATION = 18,
    HCV_MODIFIED = 21,
    HCV_BUTTON_MODE = 22,
    HCV_BUTTON_MASK = 23,
    HCV_BUTTON_MESSAGE_MAX = 24,
    HCV_BUTTON_MESSAGE = 25,
    HCV_BUTTON_TRIGGER = 26,
    HCV_CURRENT_PRESET = 27,
    HCV_PRESET_COUNT = 28,
    HCV_PRESET_CHANGE_CHANNEL = 29,
    HCV_MAPPINGS_USED = 30,
    HCV_MAPPING_CAPACITY = 31,
    HCV_LAST_MIDI_EVENT = 32,
    HCV_CHANGED_PIPES = 33,
    HCV_MIDI_CONTROL_BLOCK = 34,
    HCV_MICROTUNING_WRITE_SLOT = 35,
    HCV_MICROTUNING_DESCRIPTION = 36,
    HCV_MICROTUNING_COUNT = 37,
    HCV_EXTENDED_INFO_SESSION = 38,
    HCV_DESCRIPTION_LENGTH = 39,
    HCV_DESCRIPTION = 40,
    HCV_CHUNK_SIZE = 41,
    HCV_BOOTLOADER_VERSION = 42,
    HCV_PRESET_STORED = 43,
    HCV_PRESET_CONTEXT = 44,
    HCV_API_LEVEL = 45,
    HCV_SETTINGS_FLAGS = 46,
    HCV_LATEST_PRESET = 47,
    HCV_PRESETS_USED_MASK = 48,
    HCV_PROBE_STREAM = 49,
    HCV_PROBE_SLOTS = 50,
    HCV_DEVICE_NAME = 51,
    HCV_PRESET_PORT_NAMES = 52,
    HCV_DEFAULT_PORT_NAMES = 53,
    HCV_DEFAULT_PORT_NAME_LENGTHS = 54,
    HCV_USB_IDS = 55,
    HCV_COMMENTS = 56,
    HCV_PIPE_PARAM = 57,
    HCV_OUTPUT_COUNTS = 58,
    HCV_TICK_COUNTER = 59,
    HCV_PROBE_FILTERS = 60,
};

// Hub modes (value 13).
enum HubComMode : uint32_t { HCM_FIRMWARE_UPDATE = 1, HCM_APPLICATION = 2 };

// Arguments of the reboot request.
enum HubComRebootMode : uint8_t { HCR_BOOTLOADER = 0, HCR_APPLICATION = 2 };

// LED animations (value 18).
enum HubComAnimation : uint32_t { HCA_NONE = 0, HCA_ERASING = 1, HCA_FLASHING = 2 };

// Model (value 3) of the smaller hub.
constexpr uint32_t HUB_MODEL_MINI = 2;

// Longest device name (value 51), in UTF-8 bytes.
constexpr int HUB_DEVICE_NAME_MAX = 32;

// The UTF-8 form of `text`, cut to at most `maxBytes` bytes without splitting a character.
QByteArray truncateStringUtf8(const QString& text, unsigned long maxBytes);
