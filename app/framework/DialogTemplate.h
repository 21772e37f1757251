#pragma once
// A dialog template as data: what the resource script declares, in a form the headless window
// system can build windows from and the Windows tests can compare the compiled resource with.
#include <cstdint>
#include <span>
#include <string_view>

struct dialog_item_template {
    std::u16string_view windowClass;
    int id;
    std::u16string_view text;
    int16_t x;
    int16_t y;
    int16_t cx;
    int16_t cy;
    uint32_t style;
    uint32_t exStyle;
};

struct dialog_template {
    int id;
    uint32_t style;
    uint32_t exStyle;
    int16_t x;
    int16_t y;
    int16_t cx;
    int16_t cy;
    std::u16string_view caption;
    uint16_t pointSize;
    std::u16string_view typeface;
    uint8_t charset;
    std::span<const dialog_item_template> items; // in tab order
};
