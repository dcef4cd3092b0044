// twserver's program data for the shell and the usage text.

#include "app_data.h"

const char app_program_name[] = "twserver";
const uint16_t app_usage_title_id = 8100;
const uint16_t app_usage_ids[] = {
    5826, 9016, 9013, 9052, 8102, 8103, 9088, 9331, 8002, 8104, 8005, 8003,
    7927, 8622, 8849, 8802, 9053, 8105, 8106, 8860, 8107, 8108, 8333, 8332,
    9621, 8109, 8110, 9400, 9620, 9288, 5179, 9110, 9111, 9112, 0,
};
