#include "autoerrors/auto_errors.h"

// DecodeAnswer and GetErrorString arrive with the protocol engine.
