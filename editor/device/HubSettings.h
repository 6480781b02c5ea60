#pragma once
// The hub's button, preset-change, flags, latest preset and USB id settings
// as one record (kept by the whole-device backup).

#include <cstdint>
#include <vector>

struct HubSettings
{
    static constexpr uint16_t DEFAULT_USB_VENDOR_ID = 5840;  // 0x16D0
    static constexpr uint16_t DEFAULT_USB_PRODUCT_ID = 3228; // 0x0C9C

    uint32_t buttonMode = 0;
    uint8_t buttonMask = 0;
    // The custom button message, owned by the record (copied with it).
    std::vector<uint8_t> customButtonMessage;
    uint8_t presetChangePort = 0;
    uint8_t presetChangeChannel = 0;
    uint8_t flags0 = 0;
    uint8_t latestPreset = 0;
    uint16_t usbVendorId = DEFAULT_USB_VENDOR_ID;
    uint16_t usbProductId = DEFAULT_USB_PRODUCT_ID;

    uint8_t messageLength() const { return uint8_t(customButtonMessage.size()); }
    const uint8_t* customMessage() const
    {
        return customButtonMessage.empty() ? nullptr : customButtonMessage.data();
    }

    bool operator==(const HubSettings& o) const
    {
        return buttonMode == o.buttonMode && buttonMask == o.buttonMask
               && customButtonMessage == o.customButtonMessage
               && presetChangePort == o.presetChangePort
               && presetChangeChannel == o.presetChangeChannel && flags0 == o.flags0
               && latestPreset == o.latestPreset && usbVendorId == o.usbVendorId
               && usbProductId == o.usbProductId;
    }
    bool operator!=(const HubSettings& o) const { return !(*this == o); }
};
