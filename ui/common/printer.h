#pragma once
// Drawing a printed document on a printer.
