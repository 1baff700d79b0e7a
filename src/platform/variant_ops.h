#pragma once
// Arithmetic on Variants, as expressions, filters and aggregates use it.
//
//  - Null in, Null out: any operation with a Null operand gives Null.
//  - Empty stands for the other operand's zero (Empty with Empty gives Empty).
//  - VarAdd of two strings concatenates them (UTF-16 when both are UTF-16,
//    else UTF-8); otherwise text operands are read as numbers ("." decimals).
//  - Result kinds: any decimal operand gives a decimal; else any single or
//    double gives a double; else any currency gives a currency (exact for + -
//    and *, division through a double); else integers give Int64 (UInt64 when
//    only that holds the result), and Booleans count as 1 and 0. VarDiv always
//    divides exactly as real numbers: integers give a double, never truncate.
//  - A date plus or minus a number is a date; a date minus a date is a double
//    (days); other operations on dates work on the day numbers as doubles.
//  - Throws EConvertError "Arithmetic overflow" when an integer, currency or
//    decimal result does not fit, "Division by zero" for a zero divisor, and
//    "Cannot convert type ..." for operands that are not numbers (bytes,
//    arrays, objects, text that is not a number).

#include "platform/variant.h"

namespace vorn {

Variant VarAdd(const Variant& a, const Variant& b);
Variant VarSub(const Variant& a, const Variant& b);
Variant VarMul(const Variant& a, const Variant& b);
Variant VarDiv(const Variant& a, const Variant& b);
Variant VarNeg(const Variant& a);

}  // namespace vorn
