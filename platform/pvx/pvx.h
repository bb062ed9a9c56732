// What the parts of nolf2c's platform layer share besides platform.h.
#pragma once

#include "platform/pvx/pvx_kernel.h"

/// The system calls of nolf2c, each bound once from the call table by its
/// ordinal number.
struct PvxCalls {
    PvxFindFirst find_first;
    PvxFindNext find_next;
    PvxQueryCurrentDisk query_current_disk;
    PvxQueryCountryInfo query_country_info;
    PvxGetDateTime get_date_time;
    PvxVideoGetMode video_get_mode;
    PvxKeyboardCharIn keyboard_char_in;
    PvxExit exit;
    PvxQueryFsInfo query_fs_info;
    PvxSetHardErrors set_hard_errors;
    PvxQueryFsAttach query_fs_attach;
    PvxOpen open;
    PvxDeviceIoctl device_ioctl;
    PvxClose close;
    PvxQueryCodePage query_code_page;
};

/// The bound calls; binding happens at the first use.
const PvxCalls& pvx_calls();
