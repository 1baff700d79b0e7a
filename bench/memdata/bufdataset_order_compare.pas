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
  SysUtils, DB, BufDataset, MixedRows;

var
  Rows: Integer = 1000000;
  UnsortedKeys: Integer = 1000;
  ds: TBufDataset;
  found: Integer;
  c0: Int64;

procedure Fill(allEqualQty: Boolean);
begin
  ds := TBufDataset.Create(nil);
  ds.MaxIndexesCount := 8;
  DefineMixed(ds);
  FillMixed(ds, Rows, allEqualQty);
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
