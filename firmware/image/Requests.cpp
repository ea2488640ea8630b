// Parsing and execution of request lines. The parser reads only within the
// line it is given and writes only into fixed-size arrays whose bounds it
// checks; anything it does not understand is answered "r ERR".
#include "Requests.h"

#include "Console.h"
#include "PeiServices.h"

namespace {

// Turns each text line into at most one action on the target and one printed response. RunScript
// cuts the text at line feeds and hands each piece to RunLine, which chooses by the first token
// and lets a Tokens cursor consume the remaining fields in order. The fields of a transaction are
// gathered completely in a TRANSFER before RunTransfer calls the PPI, so a malformed line never
// reaches it. No state is kept here between lines.
constexpr UINT32 GuardBytes = 32;
constexpr UINT8 GuardPattern = 0xA5;

// A forward-only cursor. Tokens point into the line and are not null-terminated, so each one
// travels with its size.
class Tokens {
 public:
  Tokens(const char* Line, UINT32 Length) : Cursor_(Line), End_(Line + Length) {}

  // The next space-separated token; false at the end of the line.
  bool Next(const char** Token, UINT32* Size) {
    while (Cursor_ < End_ && *Cursor_ == ' ') {
      Cursor_++;
    }
    if (Cursor_ == End_) {
      return false;
    }
    *Token = Cursor_;
    while (Cursor_ < End_ && *Cursor_ != ' ') {
      Cursor_++;
    }
    *Size = (UINT32)(Cursor_ - *Token);
    return true;
  }

  // A hex number of 1 to 8 digits.
  bool NextHex(UINT32* Value) {
    const char* Token;
    UINT32 Size;
    // The token is consumed even when it is not a valid number, so a caller cannot retry it after
    // false.
    return Next(&Token, &Size) && ParseHex(Token, Size, Value);
  }

  // Consumes a token if one is left, so this belongs last in a chain of checks.
  bool AtEnd() {
    const char* Token;
    UINT32 Size;
    return !Next(&Token, &Size);
  }

  static bool ParseHex(const char* Token, UINT32 Size, UINT32* Value) {
    // Eight digits fill the 32 bits exactly; a ninth would shift the first one out. Leading zeros
    // count as digits too.
    if (Size == 0 || Size > 8) {
      return false;
    }
    UINT32 Result = 0;
    for (UINT32 Index = 0; Index < Size; Index++) {
      char C = Token[Index];
      UINT32 Digit;
      if (C >= '0' && C <= '9') {
        Digit = (UINT32)(C - '0');
      } else if (C >= 'a' && C <= 'f') {
        Digit = (UINT32)(C - 'a' + 10);
      } else if (C >= 'A' && C <= 'F') {
        Digit = (UINT32)(C - 'A' + 10);
      } else {
        return false;
      }
      Result = (Result << 4) | Digit;
    }
    *Value = Result;
    return true;
  }

  static bool Is(const char* Token, UINT32 Size, const char* Word) {
    UINT32 Index = 0;
    for (; Index < Size && Word[Index] != '\0'; Index++) {
      if (Token[Index] != Word[Index]) {
        return false;
      }
    }
    // Both must end together: "x1" against "x" stops at Index 1 with Size 2 and is no match.
    return Index == Size && Word[Index] == '\0';
  }

 private:
  const char* Cursor_;
  const char* End_;
};

VOID Malformed() {
  Console::Put("r ERR");
  Console::EndLine();
}

// Leaves the line open; the caller appends the remaining fields and ends it.
VOID PutStatus(EFI_STATUS Status) {
  Console::Put("r ");
  Console::PutStatus(Status);
}

// Length is what the module is told, ByteCount how many data bytes the line carried. They are
// independent: "x 8 54 0 0 20" gives Length 32 and ByteCount 0.
struct TRANSFER {
  UINT32 Operation;
  UINT32 Address;
  UINT32 Command;
  BOOLEAN PecCheck;
  bool HasLength;
  UINT32 Length;
  UINT32 ByteCount;
  UINT8 Bytes[Requests::BufferBytes];
};

// Parses the fields after "x".
bool ParseTransfer(Tokens& Line, TRANSFER* Transfer) {
  UINT32 Pec;
  if (!Line.NextHex(&Transfer->Operation) || !Line.NextHex(&Transfer->Address) ||
      !Line.NextHex(&Transfer->Command) || !Line.NextHex(&Pec) || Pec > 1) {
    return false;
  }
  Transfer->PecCheck = (BOOLEAN)Pec;
  Transfer->Length = 0;
  const char* Token;
  UINT32 Size;
  if (!Line.Next(&Token, &Size)) {
    return false;
  }
  // The dash is tested first because ParseHex would refuse it.
  Transfer->HasLength = !Tokens::Is(Token, Size, "-");
  if (Transfer->HasLength && !Tokens::ParseHex(Token, Size, &Transfer->Length)) {
    return false;
  }
  Transfer->ByteCount = 0;
  while (Line.Next(&Token, &Size)) {
    UINT32 Byte;
    // Data after a dash is refused, and so is a 257th byte, before it could be stored.
    if (!Transfer->HasLength || Transfer->ByteCount == Requests::BufferBytes ||
        !Tokens::ParseHex(Token, Size, &Byte) || Byte > 0xFF) {
      return false;
    }
    Transfer->Bytes[Transfer->ByteCount++] = (UINT8)Byte;
  }
  return true;
}

VOID RunTransfer(const Requests::TARGET& Target, const TRANSFER& Transfer) {
  // The buffer the module sees, followed by guard bytes that no correct
  // transaction reaches.
  UINT8 Buffer[Requests::BufferBytes + GuardBytes];
  for (UINT32 Index = 0; Index < sizeof(Buffer); Index++) {
    Buffer[Index] = Index < Transfer.ByteCount ? Transfer.Bytes[Index]
                    : Index < Requests::BufferBytes ? 0
                                                    : GuardPattern;
  }
  // A copy, because the call receives its address and may change it, while Transfer stays as
  // parsed.
  UINTN Length = Transfer.Length;
  // Fetched anew for each transaction, since the current pointer can change between lines.
  EFI_PEI_SERVICES** PeiServices = Target.CurrentServices();
  EFI_STATUS Status =
      Target.Smbus->Execute(PeiServices, Target.Smbus, Transfer.Address, Transfer.Command,
                            (EFI_SMBUS_OPERATION)Transfer.Operation, Transfer.PecCheck,
                            Transfer.HasLength ? &Length : 0, Transfer.HasLength ? Buffer : 0);
  // Checked before the response is begun, so that the note gets a line of its own.
  for (UINT32 Index = Requests::BufferBytes; Index < sizeof(Buffer); Index++) {
    if (Buffer[Index] != GuardPattern) {
      Console::Put("# the module wrote past the 256-byte buffer");
      Console::EndLine();
      break;
    }
  }
  PutStatus(Status);
  if (!Transfer.HasLength) {
    Console::Put(" -");
  } else {
    Console::Put(' ');
    Console::PutHex((UINT32)Length);
    if (Status == EFI_SUCCESS) {
      // Length is now whatever the call left there. At 300 the response shows 12c but only 256
      // bytes, keeping the guard bytes out.
      UINTN Shown = Length < Requests::BufferBytes ? Length : Requests::BufferBytes;
      for (UINTN Index = 0; Index < Shown; Index++) {
        Console::Put(' ');
        Console::PutHex(Buffer[Index], 2);
      }
    }
  }
  Console::EndLine();
}

VOID RunConfigRead(const Requests::TARGET& Target, UINT32 Register) {
  EFI_PEI_SERVICES** PeiServices = Target.CurrentServices();
  EFI_PEI_PCI_CFG2_PPI* PciCfg = (*PeiServices)->PciCfg;
  UINT32 Value = 0;
  EFI_STATUS Status =
      PciCfg->Read(PeiServices, PciCfg, EfiPeiPciCfgWidthUint32, (UINT64)(Target.PciAddress | Register), &Value);
  PutStatus(Status);
  Console::Put(" -");
  if (Status == EFI_SUCCESS) {
    Console::Put(' ');
    Console::PutHex(Value, 8);
  }
  Console::EndLine();
}

}  // namespace

namespace Requests {

VOID RunLine(const TARGET& Target, const char* Line, UINT32 Length) {
  // Tokens splits at spaces only, so a carriage return left in place would make "n" fail to match.
  if (Length > 0 && Line[Length - 1] == '\r') {
    Length--;
  }
  if (Length > MaximumLineLength) {
    Malformed();
    return;
  }
  Tokens Fields(Line, Length);
  const char* Verb;
  UINT32 VerbSize;
  if (!Fields.Next(&Verb, &VerbSize) || Verb[0] == '#') {
    return;
  }
  if (Tokens::Is(Verb, VerbSize, "x")) {
    TRANSFER Transfer;
    if (!ParseTransfer(Fields, &Transfer)) {
      Malformed();
      return;
    }
    RunTransfer(Target, Transfer);
  } else if (Tokens::Is(Verb, VerbSize, "n")) {
    // Checked before the call, so "n 1" installs nothing.
    if (!Fields.AtEnd()) {
      Malformed();
      return;
    }
    PutStatus(Target.InstallPermanentMemory());
    Console::Put(" -");
    Console::EndLine();
  } else if (Tokens::Is(Verb, VerbSize, "c")) {
    UINT32 Register;
    if (!Fields.NextHex(&Register) || Register > 0xFF || !Fields.AtEnd()) {
      Malformed();
      return;
    }
    RunConfigRead(Target, Register);
  } else {
    Malformed();
  }
}

VOID RunScript(const TARGET& Target, const char* Text, UINT32 Size) {
  UINT32 Start = 0;
  while (Start < Size) {
    UINT32 End = Start;
    while (End < Size && Text[End] != '\n') {
      End++;
    }
    RunLine(Target, Text + Start, End - Start);
    // Steps over the line feed. A last line without one still runs, and a final line feed adds no
    // empty line.
    Start = End + 1;
  }
}

}  // namespace Requests
