{ Fills a TBufDataset with the same 1,000,000 ten-column rows as the record
  store benchmark (BM_AppendRecordsMixed) and walks it (BM_WalkGetRecord),
  timing both (wall clock and process CPU time, the latter being what a loaded
  machine does not distort). The change log is merged every 1000 rows: without
  that each Post scans every earlier change and the fill grows quadratically.
  Build: fpc -O3 bufdataset_compare.pas }
program bufdataset_compare;

{$mode objfpc}{$H+}

uses
  SysUtils, BaseUnix, DB, BufDataset;

function CpuMs: Int64;
var
  t: tms;
begin
  FpTimes(t);
  Result := Int64(t.tms_utime + t.tms_stime) * 1000 div 100;  { clock ticks of 10 ms }
end;

var
  c0, cAppend, cWalk: Int64;
  Rows: Integer = 1000000;  { a first argument overrides it }
  ds: TBufDataset;
  names: array[0..1023] of string;
  i: Integer;
  t0, tAppend, tWalk: QWord;
  sum: Int64;
  chars: Int64;
  fId, fName, fQty, fPrice, fAmount, fCreated, fActive, fCode, fBig, fNote: TField;
begin
  if ParamCount >= 1 then
    Rows := StrToInt(ParamStr(1));
  for i := 0 to 1023 do
    names[i] := 'Customer ' + IntToStr(Int64(i) * 7919 mod 100000);

  ds := TBufDataset.Create(nil);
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

  t0 := GetTickCount64;
  c0 := CpuMs;
  ds.DisableControls;
  for i := 0 to Rows - 1 do
  begin
    ds.Append;
    fId.AsInteger := i;
    fName.AsString := names[i and 1023];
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
  tAppend := GetTickCount64 - t0;
  cAppend := CpuMs - c0;

  t0 := GetTickCount64;
  c0 := CpuMs;
  sum := 0;
  chars := 0;
  ds.First;
  while not ds.EOF do
  begin
    sum := sum + fId.AsInteger;
    chars := chars + Length(fName.AsString);
    ds.Next;
  end;
  tWalk := GetTickCount64 - t0;
  cWalk := CpuMs - c0;

  WriteLn('records=', ds.RecordCount, ' sum=', sum, ' chars=', chars);
  WriteLn('append_ms=', tAppend);
  WriteLn('walk_ms=', tWalk);
  WriteLn('append_cpu_ms=', cAppend);
  WriteLn('walk_cpu_ms=', cWalk);
  ds.Free;
end.
