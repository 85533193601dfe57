// Inline helpers of generated code; filled in by the generator work.
#pragma once
