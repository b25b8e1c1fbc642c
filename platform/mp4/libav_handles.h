#pragma once

#include "platform/media/libav_handles.h"
