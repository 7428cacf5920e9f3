// The wire format shared by the packet library and every peer (the device
// simulator included): constants and offsets of a frame.
//
//   0 start 0xAA | 1 addressee | 2 N (256 as 0) | 3 control | 4 Location |
//   5,6 Address low, high | 7 Step | 8 Length | 9..8+N data |
//   9+N,10+N CRC-16 low, high | 11+N stop 0x55
#pragma once

#include <cstddef>
#include <cstdint>

namespace brevlink::wire {

inline constexpr uint8_t kStartByte = 0xAA;
inline constexpr uint8_t kStopByte = 0x55;
inline constexpr size_t kOverhead = 12;  // bytes around the data part
inline constexpr size_t kMaxData = 256;
inline constexpr size_t kMinFrame = 13;
inline constexpr size_t kMaxFrame = kMaxData + kOverhead;  // 268
inline constexpr size_t kAckSize = 16;                     // an acknowledgement: N = 4
inline constexpr size_t kInternalPacketSize = 6;
inline constexpr size_t kInternalCopyPacketSize = 10;

inline constexpr size_t kOffAddressee = 1;
inline constexpr size_t kOffSize = 2;
inline constexpr size_t kOffControl = 3;
inline constexpr size_t kOffLocation = 4;
inline constexpr size_t kOffAddressLow = 5;
inline constexpr size_t kOffAddressHigh = 6;
inline constexpr size_t kOffStep = 7;
inline constexpr size_t kOffLength = 8;
inline constexpr size_t kOffData = 9;

// Results of VerifyCRC, and the frame check's Incomplete.
inline constexpr uint8_t kFrameValid = 1;
inline constexpr uint8_t kFrameBadStart = 2;
inline constexpr uint8_t kFrameBadLength = 3;
inline constexpr uint8_t kFrameBadCrc = 4;
inline constexpr uint8_t kFrameBadStop = 5;
inline constexpr uint8_t kFrameIncomplete = 0xFF;

// Data size N from byte 2 (0 stands for 256).
inline constexpr size_t DataSize(uint8_t size_byte) { return size_byte == 0 ? 256 : size_byte; }

// Command codes, bits 7-5 of the control byte.
inline constexpr uint8_t kCodeMask = 0xE0;
inline constexpr uint8_t kCodeMisc = 0x00;  // NopEndRet, KillGroup, ResetCPU, GetInfo
inline constexpr uint8_t kCodeSuspend = 0x20;
inline constexpr uint8_t kCodeRead = 0x40;
inline constexpr uint8_t kCodeExecute = 0x60;
inline constexpr uint8_t kCodeWrite = 0x80;
inline constexpr uint8_t kCodeTestDirect = 0xA0;  // with no test flag: immediate execution
inline constexpr uint8_t kCodeCopy = 0xC0;
inline constexpr uint8_t kCodeTestIndirect = 0xE0;
inline constexpr uint8_t kBitValidation = 0x01;
inline constexpr uint8_t kBitGroupUart = 0x02;
inline constexpr uint8_t kBitFlag3 = 0x04;
inline constexpr uint8_t kBitFlag2 = 0x08;
inline constexpr uint8_t kBitFlag1 = 0x10;

}  // namespace brevlink::wire
