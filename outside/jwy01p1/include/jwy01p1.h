// Everything of jwy01p1.
#pragma once
#include "gmm1.h"
#include "log1.h"
#include "rvjmsg.h"
#include "tmr1.h"
