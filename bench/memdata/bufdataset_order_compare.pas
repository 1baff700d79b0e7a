{ The local sort, filter and locate work of the record store benchmark
  (BM_SortByInteger, BM_SortByStringCI, BM_SortByTwoColumns,
  BM_SortSortedInput, BM_SortAllEqual, BM_FilterCompareLike, BM_Locate1000)
  on the same ten-column rows in a Free Pascal TBufDataset, timed in process
  CPU time. Arguments: row count (default 1,000,000) and the number of
  Locate keys on the unsorted set (default 1000; the time is scaled to
  1000 keys when fewer are asked).
  Build: fpc -O3 bufdataset_order_compare.pas }
program bufdataset_order_compare;

{$mode objfpc}{$H+}

uses
  SysUtils, BaseUnix, DB, BufDataset;

function CpuMs: Int64;
var
  t: tms;
begin
  FpTimes(t);
  Result := Int64(t.tms_utime + t.tms_stime) * 1000 div 100;
end;

var
  Rows: Integer = 1000000;
  UnsortedKeys: Integer = 1000;
  ds: TBufDataset;
  names: array[0..1023] of string;
  i, found: Integer;
  c0: Int64;
  fId, fName, fQty, fPrice, fAmount, fCreated, fActive, fCode, fBig, fNote: TField;

procedure Fill(allEqualQty: Boolean);
var
  k: Integer;
begin
  ds := TBufDataset.Create(nil);
  ds.MaxIndexesCount := 8;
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
  ds.DisableControls;
  for k := 0 to Rows - 1 do
  begin
    ds.Append;
    fId.AsInteger := k;
    fName.AsString := names[k and 1023];
    if allEqualQty then
      fQty.AsInteger := 7
    else
      fQty.AsInteger := k mod 1000;
    fPrice.AsFloat := k * 0.25;
    fAmount.AsCurrency := k * 0.0125;
    fCreated.AsDateTime := 45000.0 + k / 86400.0;
    fActive.AsBoolean := (k and 1) <> 0;
    fCode.AsString := Copy(names[k and 1023], 1, 8);
    fBig.AsLargeInt := Int64(k) shl 20;
    if k mod 4 <> 0 then
      fNote.AsString := names[k and 1023];
    ds.Post;
    if k mod 1000 = 999 then
      ds.MergeChangeLog;
  end;
  ds.MergeChangeLog;
end;

procedure TimeIndex(const lbl, fields, descFields, ciFields: string);
begin
  c0 := CpuMs;
  ds.AddIndex('ix_' + lbl, fields, [], descFields, ciFields);
  ds.IndexName := 'ix_' + lbl;
  WriteLn(lbl, '_cpu_ms=', CpuMs - c0);
  ds.IndexName := '';
end;

procedure TimeLocate(const lbl: string; keys: Integer);
var
  k: Integer;
  seed: Cardinal;
begin
  seed := 42;
  found := 0;
  c0 := CpuMs;
  for k := 1 to keys do
  begin
    seed := seed * 1103515245 + 12345;
    if ds.Locate('Id', Integer((seed shr 8) mod Cardinal(Rows)), []) then
      Inc(found);
  end;
  WriteLn(lbl, '_cpu_ms=', (CpuMs - c0) * 1000 div keys, ' found=', found);
end;

begin
  if ParamCount >= 1 then
    Rows := StrToInt(ParamStr(1));
  if ParamCount >= 2 then
    UnsortedKeys := StrToInt(ParamStr(2));
  for i := 0 to 1023 do
    names[i] := 'Customer ' + IntToStr(Int64(i) * 7919 mod 100000);

  Fill(False);
  TimeIndex('sort_int', 'Qty', '', '');
  TimeIndex('sort_string_ci', 'Name', '', 'Name');
  TimeIndex('sort_two', 'Qty;Name', 'Qty', '');
  TimeIndex('sort_sorted', 'Id', '', '');

  c0 := CpuMs;
  { TBufDataset's filter has no LIKE; its = takes the same trailing wildcard. }
  ds.Filter := 'Qty > 500 and Name = ''Customer 1*''';
  ds.Filtered := True;
  found := 0;
  ds.First;
  while not ds.EOF do
  begin
    Inc(found);
    ds.Next;
  end;
  WriteLn('filter_cpu_ms=', CpuMs - c0, ' visible=', found);
  ds.Filtered := False;

  TimeLocate('locate_unsorted', UnsortedKeys);
  ds.IndexName := 'ix_sort_sorted';
  TimeLocate('locate_sorted', 1000);
  ds.Free;

  Fill(True);
  TimeIndex('sort_all_equal', 'Qty', '', '');
  ds.Free;
end.
