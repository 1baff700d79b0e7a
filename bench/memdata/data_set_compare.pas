{ The same steps as data_set_compare.cpp with Free Pascal's TBufDataset on
  1,000,000 ten-column rows: append and post; walk reading Id (AsInteger) and
  Name (AsString); edit and post every row; a cached-updates round (edit
  every 10th row, ApplyUpdates to a counting ApplyRecUpdate, then merging
  the change log, which is TBufDataset's commit). The change log is merged
  every 1000 rows while appending and editing: without that each Post scans
  every earlier change and the steps grow quadratically.
  Build: fpc -O3 data_set_compare.pas }
program data_set_compare;

{$mode objfpc}{$H+}

uses
  SysUtils, Classes, BaseUnix, DB, BufDataset;

type
  TCountingBufDataset = class(TBufDataset)
  public
    Updates: Int64;
    procedure ApplyRecUpdate(UpdateKind: TUpdateKind); override;
  end;

procedure TCountingBufDataset.ApplyRecUpdate(UpdateKind: TUpdateKind);
begin
  Inc(Updates);
end;

function CpuMs: Int64;
var
  t: tms;
begin
  FpTimes(t);
  Result := Int64(t.tms_utime + t.tms_stime) * 1000 div 100;
end;

function RssKb: Int64;
var
  f: TextFile;
  line: string;
begin
  Result := 0;
  AssignFile(f, '/proc/self/status');
  Reset(f);
  while not Eof(f) do
  begin
    ReadLn(f, line);
    if Copy(line, 1, 6) = 'VmRSS:' then
      Result := StrToInt64(Trim(StringReplace(Copy(line, 7, 100), 'kB', '', [])));
  end;
  CloseFile(f);
end;

var
  Rows: Integer = 1000000;
  names: array[0..1023] of string;

procedure Define(ds: TBufDataset);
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

procedure Fill(ds: TBufDataset);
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
  ds.EnableControls;
end;

procedure Report(const name: string; t0: QWord; c0: Int64);
begin
  WriteLn(name, '_ms=', GetTickCount64 - t0);
  WriteLn(name, '_cpu_ms=', CpuMs - c0);
end;

var
  ds: TBufDataset;
  cached: TCountingBufDataset;
  i: Integer;
  t0: QWord;
  c0, rss0, sum, chars: Int64;
  fId, fName, fQty: TField;
begin
  if ParamCount >= 1 then
    Rows := StrToInt(ParamStr(1));
  for i := 0 to 1023 do
    names[i] := 'Customer ' + IntToStr(Int64(i) * 7919 mod 100000);

  rss0 := RssKb;
  ds := TBufDataset.Create(nil);
  Define(ds);
  t0 := GetTickCount64;
  c0 := CpuMs;
  Fill(ds);
  Report('append', t0, c0);
  WriteLn('bytes_per_row=', ((RssKb - rss0) * 1024) / Rows: 0: 1);

  fId := ds.FieldByName('Id');
  fName := ds.FieldByName('Name');
  sum := 0;
  chars := 0;
  t0 := GetTickCount64;
  c0 := CpuMs;
  ds.First;
  while not ds.EOF do
  begin
    sum := sum + fId.AsInteger;
    chars := chars + Length(fName.AsString);
    ds.Next;
  end;
  Report('walk', t0, c0);

  fQty := ds.FieldByName('Qty');
  t0 := GetTickCount64;
  c0 := CpuMs;
  i := 0;
  ds.First;
  while not ds.EOF do
  begin
    ds.Edit;
    fQty.AsInteger := i mod 777;
    ds.Post;
    if i mod 1000 = 999 then
      ds.MergeChangeLog;
    Inc(i);
    ds.Next;
  end;
  ds.MergeChangeLog;
  Report('edit', t0, c0);
  WriteLn('records=', ds.RecordCount, ' sum=', sum, ' chars=', chars);
  ds.Free;

  cached := TCountingBufDataset.Create(nil);
  Define(cached);
  Fill(cached);
  fQty := cached.FieldByName('Qty');
  t0 := GetTickCount64;
  c0 := CpuMs;
  cached.DisableControls;
  cached.First;
  i := 0;
  while not cached.EOF do
  begin
    cached.Edit;
    fQty.AsInteger := i mod 555;
    cached.Post;
    cached.MoveBy(10);
    Inc(i, 10);
  end;
  cached.ApplyUpdates;
  cached.MergeChangeLog;
  cached.EnableControls;
  Report('cached', t0, c0);
  WriteLn('cached_updates_sent=', cached.Updates);
  cached.Free;
end.
