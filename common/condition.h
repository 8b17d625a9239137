// Condition values shared by every group's condition objects, row
// conditions and both status arrays.
#pragma once

enum TvxCondition : int {
    TVX_CONDITION_OTHER = 1,
    TVX_CONDITION_OK = 2,
    TVX_CONDITION_DEGRADED = 3,
    TVX_CONDITION_FAILED = 4,
};
