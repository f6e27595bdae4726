// The start-up banner: the first output after reset, line by line.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "common/fw_image.h"

namespace {

using fwtest::Image;
using fwtest::visible;

// The banner of an image whose zero-initialised data end at zi_limit; the
// build date and time stand as DATE and TIME.
std::string banner(std::uint32_t zi_limit) {
    char free_ram[64];
    std::snprintf(free_ram, sizeof free_ram, "Free RAM: %08xh ~ 09ffffffh\r\n", zi_limit);
    return std::string("\r\n\r\n") +
           "MERIDOX Ver 1.11 for EP7312 (ARM720T from CIRRUS Logic) :04/24/03\r\n"
           "Built using ADS on DATE <TIME>\r\n"
           "Endian: LITTLE\r\n"
           "Processor operating state: ARM\r\n"
           "CONSOL: COM1, 115200bps, 8Bit, NP\r\n"
           "CPU Clk: 74MHz   MMU: ON   Cache: ON   Write Buf: ON\r\n"
           "FLASH_SADDR:00000000h SRAM_SADDR:06000000h SRAM_EADDR:0600bfffh\r\n"
           "SDRAM_SADDR:09000000h SFR_BADDR :08000000h ISR_BADDR :06000000h\r\n" +
           free_ram + "Developed by Pellandry, https://meridox.dev\r\n\r\n";
}

// The build date and time replaced by DATE and TIME where they have the
// compiler's form ("Apr 24 2003", "16:36:02").
std::string with_date_placeholders(const std::string& out) {
    static const std::regex stamp(R"(on [A-Z][a-z]{2} [ 123][0-9] [0-9]{4} <[0-2][0-9]:[0-5][0-9]:[0-6][0-9]>)");
    return std::regex_replace(out, stamp, "on DATE <TIME>", std::regex_constants::format_first_only);
}

TEST(Banner, IsTheFirstOutputAfterReset) {
    Image img("console");
    ASSERT_TRUE(img.boot());
    const std::string out = img.board().uart_output(1);
    const std::string expected = banner(img.sym("Image$$ZI$$Limit")) + "ready" + fwtest::kEot;
    EXPECT_EQ(visible(with_date_placeholders(out)), visible(expected));
    // 115200 bit/s, 8 data bits, FIFOs on, on UART1.
    EXPECT_EQ(img.board().sfr_peek(fwtest::kUBRLCR1), 0x00070001u);
}

TEST(Banner, NamesUart1At115200WhateverTheConsoleRuns) {
    Image img("console");
    ASSERT_TRUE(img.boot());
    img.command("b", fwtest::kCommandBudget * 2);  // the banner again, on UART2 at 57600 bit/s
    img.board().run_until_output(2, "meridox.dev\r\n\r\n", fwtest::kCommandBudget);
    const std::string out = img.board().uart_output(2);
    EXPECT_EQ(visible(with_date_placeholders(out)), visible(banner(img.sym("Image$$ZI$$Limit"))));
    EXPECT_EQ(img.board().sfr_peek(fwtest::kUBRLCR2), 0x00070003u);
}

}  // namespace
