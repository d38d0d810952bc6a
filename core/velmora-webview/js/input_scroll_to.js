try { el.scrollIntoView({block:'center', inline:'center'}); } catch (e) { el.scrollIntoView(); }
return {ok:true, count:count};
