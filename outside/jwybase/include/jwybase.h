// Everything of jwybase.
#pragma once
#include "cnt1.h"
#include "cry1.h"
#include "jwyerr.h"
#include "thm1.h"
#include "jwyqp.h"
