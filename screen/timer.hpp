// The delay that paces the window animation, measured on timer channel 0.
#pragma once
#include <cstdint>

void timer_delay(uint16_t units);
void timer_wait();
uint16_t read_timer_count();
