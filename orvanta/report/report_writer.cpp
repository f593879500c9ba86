#include "orvanta/report/report_writer.h"
