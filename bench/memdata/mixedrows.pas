{ The ten-column mixed rows of the record store benchmarks (mixed_rows.h), for
  the Free Pascal TBufDataset peers: the field definitions, the fill and the
  process CPU clock they are timed with. }
unit MixedRows;

{$mode objfpc}{$H+}

interface

uses
  SysUtils, BaseUnix, DB, BufDataset;

{ Process CPU time in milliseconds (what a loaded machine does not distort). }
function CpuMs: Int64;

{ Adds the ten fields, creates the data set and opens it. }
procedure DefineMixed(ds: TBufDataset);

{ Appends rows 0 .. rows - 1 with controls disabled (and leaves them so).
  The change log is merged every 1000 rows: without that each Post scans
  every earlier change and the fill grows quadratically. With allEqualQty
  every row's Qty is 7. }
procedure FillMixed(ds: TBufDataset; rows: Integer; allEqualQty: Boolean = False);

implementation

var
  names: array[0..1023] of string;

function CpuMs: Int64;
var
  t: tms;
begin
  FpTimes(t);
  Result := Int64(t.tms_utime + t.tms_stime) * 1000 div 100;  { clock ticks of 10 ms }
end;

procedure DefineMixed(ds: TBufDataset);
begin
  ds.FieldDefs.Add('Id', ftInteger);
  ds.FieldDefs.Add('Name', ftString, 20);
  ds.FieldDefs.Add('Qty', ftSmallint);
  ds.FieldDefs.Add('Price', ftFloat);
  ds.FieldDefs.Add('Amount', ftCurrency);
  ds.FieldDefs.Add('Created', ftDateTime);
  ds.FieldDefs.Add('Active', ftBoolean);
  ds.FieldDefs.Add('Code', ftString, 8);
  ds.FieldDefs.Add('Big', ftLargeint);
  ds.FieldDefs.Add('Note', ftString, 40);
  ds.CreateDataset;
  ds.Open;
end;

procedure FillMixed(ds: TBufDataset; rows: Integer; allEqualQty: Boolean);
var
  i: Integer;
  fId, fName, fQty, fPrice, fAmount, fCreated, fActive, fCode, fBig, fNote: TField;
begin
  fId := ds.FieldByName('Id');
  fName := ds.FieldByName('Name');
  fQty := ds.FieldByName('Qty');
  fPrice := ds.FieldByName('Price');
  fAmount := ds.FieldByName('Amount');
  fCreated := ds.FieldByName('Created');
  fActive := ds.FieldByName('Active');
  fCode := ds.FieldByName('Code');
  fBig := ds.FieldByName('Big');
  fNote := ds.FieldByName('Note');
  ds.DisableControls;
  for i := 0 to rows - 1 do
  begin
    ds.Append;
    fId.AsInteger := i;
    fName.AsString := names[i and 1023];
    if allEqualQty then
      fQty.AsInteger := 7
    else
      fQty.AsInteger := i mod 1000;
    fPrice.AsFloat := i * 0.25;
    fAmount.AsCurrency := i * 0.0125;
    fCreated.AsDateTime := 45000.0 + i / 86400.0;
    fActive.AsBoolean := (i and 1) <> 0;
    fCode.AsString := Copy(names[i and 1023], 1, 8);
    fBig.AsLargeInt := Int64(i) shl 20;
    if i mod 4 <> 0 then
      fNote.AsString := names[i and 1023];
    ds.Post;
    if i mod 1000 = 999 then
      ds.MergeChangeLog;
  end;
  ds.MergeChangeLog;
end;

var
  k: Integer;

initialization
  for k := 0 to 1023 do
    names[k] := 'Customer ' + IntToStr(Int64(k) * 7919 mod 100000);
end.
