// Compiled as part of the generated code of the test guest, with its
// compile options and FMA instructions allowed, so that a multiply followed
// by an add becomes one fused instruction unless contraction is off.
float eeContractProbe(float a, float b, float c) { return a * b + c; }
